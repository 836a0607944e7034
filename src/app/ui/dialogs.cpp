#include "app/ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <condition_variable>

#include "base/text.h"

namespace ui {
namespace {

constexpr int kFieldWidth = 300;

QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* plainLabel(const std::string& text, bool bold, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(qs(text));
    l->setWordWrap(true);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

void bringForward(QWidget& w) {
    w.raise();
    w.activateWindow();
}

// The field's text as UTF-8, cut to size - 1 bytes on a whole character.
std::string fieldAnswer(const QLineEdit& field, std::size_t size) {
    const QByteArray utf8 = field.text().toUtf8();
    const std::size_t max = size > 0 ? size - 1 : 0;
    return std::string(base::CutUTF8(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), max));
}

// The password and the name: the title in bold, the note, the field (and,
// for the password, the box); the first button is the default one.
int askBody(const std::string& title, const std::string& message, const std::string& current,
            const std::string* rememberLabel, const std::string& okTitle,
            const std::string& cancelTitle, std::string& answer, std::size_t size, int* remember) {
    QDialog d;
    d.setWindowTitle("Zelmoran");
    auto* lay = new QVBoxLayout(&d);
    lay->addWidget(plainLabel(title, true, &d));
    if (!message.empty()) lay->addWidget(plainLabel(message, false, &d));
    auto* field = new QLineEdit(qs(current), &d);
    field->setObjectName("field");
    field->setFixedWidth(kFieldWidth);
    field->setEchoMode(rememberLabel != nullptr ? QLineEdit::Password : QLineEdit::Normal);
    lay->addWidget(field);
    QCheckBox* box = nullptr;
    if (rememberLabel != nullptr) {
        box = new QCheckBox(qs(*rememberLabel), &d);
        box->setObjectName("remember");
        box->setChecked(true);
        lay->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(&d);
    QPushButton* ok = buttons->addButton(qs(okTitle), QDialogButtonBox::AcceptRole);
    buttons->addButton(qs(cancelTitle), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    lay->addWidget(buttons);
    field->setFocus();
    bringForward(d);
    if (d.exec() != QDialog::Accepted) return 0;
    answer = fieldAnswer(*field, size);
    if (box != nullptr && remember != nullptr) *remember = box->isChecked() ? 1 : 0;
    return 1;
}

// A message box whose texts are all plain, the title in bold.
void plainBox(QMessageBox& box, const std::string& title, const std::string& message) {
    box.setWindowTitle("Zelmoran");
    box.setTextFormat(Qt::PlainText);
    box.setText(qs(title));
    box.setInformativeText(qs(message));
    for (QLabel* l : box.findChildren<QLabel*>()) {
        l->setTextFormat(Qt::PlainText);
        if (l->objectName() == "qt_msgbox_label") {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
        }
    }
}

}  // namespace

struct NativeDialogsQt::Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;  // the body runs or has run
    bool done = false;
    int result = 0;
};

NativeDialogsQt::NativeDialogsQt() {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { endLoop(); });
}

NativeDialogsQt::~NativeDialogsQt() {
    endLoop();
}

void NativeDialogsQt::endLoop() {
    std::lock_guard lock(mu_);
    ended_ = true;
    for (auto it = pending_.begin(); it != pending_.end();) {
        std::lock_guard pl((*it)->mu);
        if ((*it)->started) {
            ++it;  // runs on this thread further up the stack and finishes itself
            continue;
        }
        (*it)->done = true;
        (*it)->cv.notify_all();
        it = pending_.erase(it);
    }
}

int NativeDialogsQt::onQt(const std::function<int()>& body) {
    if (QThread::currentThread() == thread()) {
        {
            std::lock_guard lock(mu_);
            if (ended_) return 0;
        }
        return body();
    }
    auto p = std::make_shared<Pending>();
    {
        // The post happens under the lock that endLoop takes, so a call
        // either is refused here or is found and cancelled there.
        std::lock_guard lock(mu_);
        if (ended_) return 0;
        pending_.push_back(p);
        QMetaObject::invokeMethod(
            this,
            [this, p, &body] {
                {
                    std::lock_guard pl(p->mu);
                    if (p->done) return;  // cancelled before it could start
                    p->started = true;
                }
                const int result = body();
                {
                    std::lock_guard lock(mu_);
                    pending_.remove(p);
                }
                std::lock_guard pl(p->mu);
                p->result = result;
                p->done = true;
                p->cv.notify_all();
            },
            Qt::QueuedConnection);
    }
    // body lives on this stack: it runs only while this wait lasts.
    std::unique_lock pl(p->mu);
    p->cv.wait(pl, [&] { return p->done; });
    return p->result;
}

int NativeDialogsQt::uiAskPassword(const std::string& title, const std::string& message,
                                   const std::string& current, const std::string& rememberLabel,
                                   const std::string& okTitle, const std::string& cancelTitle,
                                   std::string& answer, std::size_t size, int* remember) {
    return onQt([&] {
        return askBody(title, message, current, &rememberLabel, okTitle, cancelTitle, answer, size,
                       remember);
    });
}

int NativeDialogsQt::uiAskText(const std::string& title, const std::string& message,
                               const std::string& current, const std::string& okTitle,
                               const std::string& cancelTitle, std::string& answer,
                               std::size_t size) {
    return onQt([&] {
        return askBody(title, message, current, nullptr, okTitle, cancelTitle, answer, size,
                       nullptr);
    });
}

void NativeDialogsQt::uiSay(const std::string& title, const std::string& message,
                            const std::string& button) {
    onQt([&] {
        QMessageBox box(QMessageBox::Warning, QString(), QString());
        plainBox(box, title, message);
        QPushButton* ok = box.addButton(qs(button), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        bringForward(box);
        box.exec();
        return 1;
    });
}

int NativeDialogsQt::uiConfirm(const std::string& title, const std::string& message,
                               const std::string& yesTitle, const std::string& cancelTitle) {
    return onQt([&] {
        QMessageBox box(QMessageBox::Question, QString(), QString());
        plainBox(box, title, message);
        QPushButton* yes = box.addButton(qs(yesTitle), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(qs(cancelTitle), QMessageBox::RejectRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(cancel);
        bringForward(box);
        box.exec();
        return box.clickedButton() == yes ? 1 : 0;
    });
}

}  // namespace ui
