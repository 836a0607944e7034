/*
 * Listens to logind on the system bus for sleep and shutdown, passes both on as power events, and
 * works out why the system is ending. A delay inhibitor makes logind wait, up to its own time
 * limit, while the news goes out; sysPowerTold gives it up, and a wake or a cancelled shutdown
 * takes it again. The watcher lives on the Qt thread, where sysPowerObserve and sysPowerTold post
 * their work. The quit-reason queries do without it and block the calling thread.
 */
#include "app/ui/syspowerwatch.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <cstdlib>
#include <optional>

#include "app/host/syspower.h"
#include "base/log.h"

namespace ui {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kSystemdManager = QStringLiteral("org.freedesktop.systemd1.Manager");
// Milliseconds for each call. sysPowerQuitReason can make three in a row, so it may block for
// about 6 seconds.
constexpr int kCallMs = 2000;

// One blocking call; nullopt (and the error's text in why) when it failed.
std::optional<QDBusMessage> call(const QDBusMessage& m, QString* why = nullptr) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (why != nullptr) *why = bus.lastError().message();
        return std::nullopt;
    }
    QDBusMessage r = bus.call(m, QDBus::Block, kCallMs);
    // A timeout arrives here as well, as an error message made locally.
    if (r.type() != QDBusMessage::ReplyMessage) {
        if (why != nullptr) *why = r.errorMessage();
        return std::nullopt;
    }
    return r;
}

// The reason systemd's queued jobs give: the target of a restart or of a
// shutdown, 0 when neither is queued.
std::uint32_t jobsReason() {
    auto r = call(QDBusMessage::createMethodCall(kSystemd, kSystemdPath, kSystemdManager,
                                                 QStringLiteral("ListJobs")));
    if (!r || r->arguments().isEmpty()) return 0;
    const auto arg = r->arguments().at(0).value<QDBusArgument>();
    // The fields below are read by position, so a reply of another shape counts as no reason.
    if (arg.currentSignature() != QLatin1String("a(usssoo)")) return 0;
    std::uint32_t reason = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
        uint id = 0;
        QString unit, type, state;
        QDBusObjectPath job, unitPath;
        arg.beginStructure();
        arg >> id >> unit >> type >> state >> job >> unitPath;
        arg.endStructure();
        // A restart wins whatever the order of the jobs: poweroff then reboot ends as "rest", and
        // reboot then poweroff stays "rest" because the second branch needs reason to be 0.
        if (unit == QLatin1String("reboot.target") || unit == QLatin1String("kexec.target")) {
            reason = app::fourCC("rest");
        } else if ((unit == QLatin1String("poweroff.target") ||
                    unit == QLatin1String("halt.target")) &&
                   reason == 0) {
            reason = app::fourCC("shut");
        }
    }
    arg.endArray();
    return reason;
}

// Whether logind marks this process's session as closing (a log-out).
bool sessionClosing() {
    const char* id = std::getenv("XDG_SESSION_ID");
    // Without a session id there is nothing to ask about. This and every failed call below read as
    // "not closing".
    if (id == nullptr || *id == '\0') return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager,
                                                      QStringLiteral("GetSession"));
    get << QString::fromUtf8(id);
    auto r = call(get);
    if (!r || r->arguments().isEmpty()) return false;
    // GetSession yields only an object path; the state takes a second call on that object, and its
    // reply is wrapped in a variant.
    const auto path = r->arguments().at(0).value<QDBusObjectPath>();
    QDBusMessage prop = QDBusMessage::createMethodCall(
        kLogind, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    prop << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("State");
    auto s = call(prop);
    if (!s || s->arguments().isEmpty()) return false;
    return s->arguments().at(0).value<QDBusVariant>().variant().toString() ==
           QLatin1String("closing");
}

// Lives on the Qt thread from the first sysPowerObserve to the end of the
// application.
class SysPowerWatch final : public QObject {
    Q_OBJECT

  public:
    // Without a system bus the watcher stays alive but idle: no signals and no inhibitor. Events
    // must outlive it, as only a reference is kept.
    SysPowerWatch(QObject* parent, app::PowerEvents& events) : QObject(parent), events_(events) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            base::Logf("Питание: системной шины нет (%s) — о сне и выключении пультам не скажем",
                       bus.lastError().message().toStdString());
            return;
        }
        // The SLOT form finds the slot by name at run time, so the methods must remain declared
        // slots whose bool matches the signal's argument.
        bus.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
        bus.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForShutdown"),
                    this, SLOT(prepareForShutdown(bool)));
        hold();
    }

    // The system may go on: the viewers have been told.
    void release() { inhibitor_.reset(); }

  private Q_SLOTS:
    void prepareForSleep(bool start) {
        if (start) {
            events_.Event(app::kWillSleep, 0);
            return;
        }
        events_.Event(app::kDidWake, 0);
        // The inhibitor was normally given up to let the sleep happen; without a new one the next
        // sleep would not wait.
        hold();
    }

    void prepareForShutdown(bool start) {
        if (!start) {
            // Cancelled: hold again for the next one.
            hold();
            return;
        }
        // Sent before the job query, which may block for up to 2 seconds while logind's delay is
        // running.
        events_.Event(app::kWillPowerOff, 0);
        // The queued target names the precise word; without one the
        // announcer says "unknown" once its wait is over.
        if (const std::uint32_t r = jobsReason(); r != 0) events_.Event(app::kSystemQuit, r);
    }

  private:
    // Takes the delay inhibitor unless it is held.
    void hold() {
        if (inhibitor_) return;
        QDBusMessage m = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager,
                                                        QStringLiteral("Inhibit"));
        // One descriptor covers both sleep and shutdown. The "delay" mode only postpones them, and
        // the lock lasts as long as a copy of the descriptor is open.
        m << QStringLiteral("sleep:shutdown") << QStringLiteral("Zelmoran")
          << QStringLiteral("Подключённым пультам сообщают о сне и выключении")
          << QStringLiteral("delay");
        QString why;
        auto r = call(m, &why);
        if (!r || r->arguments().isEmpty()) {
            // Each wake or cancelled shutdown tries again, but only the first failure is logged.
            if (!inhibitLogged_) {
                base::Logf("Питание: задержку сна и выключения не взяли: %s", why.toStdString());
                inhibitLogged_ = true;
            }
            return;
        }
        auto fd = r->arguments().at(0).value<QDBusUnixFileDescriptor>();
        if (fd.isValid()) inhibitor_ = std::move(fd);
    }

    app::PowerEvents& events_;
    std::optional<QDBusUnixFileDescriptor> inhibitor_;
    bool inhibitLogged_ = false;
};

// Qt thread only.
QPointer<SysPowerWatch>& theWatch() {
    // Becomes null by itself when the application object deletes the watcher, so a late
    // sysPowerTold finds nothing to release.
    static QPointer<SysPowerWatch> w;
    return w;
}

}  // namespace

void sysPowerObserve(base::MainThread& main, app::PowerEvents& events) {
    main.Post([&events] {
        // Needs no lock because it is touched only in tasks on the Qt thread. Later calls do
        // nothing, and their events object is ignored.
        static bool started = false;
        if (started) return;
        started = true;
        // Owned by the application object, which outlives every event.
        theWatch() = new SysPowerWatch(QCoreApplication::instance(), events);
    });
}

void sysPowerTold(base::MainThread& main) {
    main.Post([] {
        // Does nothing before the watcher exists or when no inhibitor is held.
        if (SysPowerWatch* w = theWatch()) w->release();
    });
}

std::uint32_t sysPowerQuitReason() {
    // Queued jobs are asked first: a restart or shutdown closes sessions too, and would otherwise
    // pass for a log-out.
    if (const std::uint32_t r = jobsReason(); r != 0) return r;
    return sessionClosing() ? app::fourCC("logo") : 0;
}

int sysPowerSystemQuit(app::PowerEvents& events, bool sessionEnding) {
    const std::uint32_t r = app::quitReason(sysPowerQuitReason(), sessionEnding);
    // With no reason found, no event is sent. The result is 1 only when an event was sent and
    // Event returned true.
    if (r == 0) return 0;
    return events.Event(app::kSystemQuit, r) ? 1 : 0;
}

}  // namespace ui

#include "syspowerwatch.moc"
