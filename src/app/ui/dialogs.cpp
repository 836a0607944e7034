/*
 * Builds each modal dialog on the Qt thread and turns the user's choice into an int, 1 for the
 * affirmative button and 0 for any other way out. The public methods wrap their dialog in a
 * lambda, and onQt has the main thread run it while the caller waits. The password and the name
 * share askBody; the message and the confirmation share plainBox. A dialog lives on the stack of
 * its lambda, so no state is kept between calls.
 */
#include "app/ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/text.h"

namespace ui {
namespace {

constexpr int kFieldWidth = 300;

QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The format is set before the text, so Qt's automatic detection never gets to read a tag in it as
// rich text. The parent owns the label.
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
    // Size 0 is caught first, since the unsigned 0 - 1 would wrap to a huge limit. With size 8,
    // the 12 bytes of six Cyrillic letters are held to max 7 and cut to 6: the seventh byte is
    // only half of the fourth letter.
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
    // The label doubles as the switch between the two questions: a non-null one masks the typing
    // and adds the box below.
    field->setEchoMode(rememberLabel != nullptr ? QLineEdit::Password : QLineEdit::Normal);
    lay->addWidget(field);
    QCheckBox* box = nullptr;
    if (rememberLabel != nullptr) {
        box = new QCheckBox(qs(*rememberLabel), &d);
        box->setObjectName("remember");
        // The box starts ticked, so a user who leaves it alone gives *remember = 1.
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
    // Cancel, Escape and closing the window all end here, with answer and *remember left as the
    // caller set them.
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
    // setInformativeText creates its label on demand, so this walk has to come after it to reach
    // both texts.
    for (QLabel* l : box.findChildren<QLabel*>()) {
        l->setTextFormat(Qt::PlainText);
        // Qt gives this object name to the label of the main text, so the informative text keeps
        // its normal weight.
        if (l->objectName() == "qt_msgbox_label") {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
        }
    }
}

}  // namespace

// A 0 from here means either that body returned 0 or that Call did not run it; callers can't tell
// the two apart and treat both as a refusal.
int NativeDialogsQt::onQt(const std::function<int()>& body) {
    int result = 0;
    // A question waits for the user however long that takes: no deadline.
    // The loop's end still lets the caller go at once.
    if (!main_.Call([&] { result = body(); }, base::kNoDeadline)) return 0;
    return result;
}

// The address of rememberLabel is never null, so even an empty label gives the masked field and
// the box.
int NativeDialogsQt::uiAskPassword(const std::string& title, const std::string& message,
                                   const std::string& current, const std::string& rememberLabel,
                                   const std::string& okTitle, const std::string& cancelTitle,
                                   std::string& answer, std::size_t size, int* remember) {
    return onQt([&] {
        return askBody(title, message, current, &rememberLabel, okTitle, cancelTitle, answer, size,
                       remember);
    });
}

// The null label selects the readable field without a box, and the null remember is then never
// written.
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
        // The value only satisfies the type onQt expects; uiSay drops it, so its caller doesn't
        // learn whether the message was shown.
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
        // Return answers yes here, while Escape and closing the window count as cancel.
        box.setEscapeButton(cancel);
        bringForward(box);
        box.exec();
        // With custom buttons the result of exec() has no standard meaning, so the clicked button
        // is compared instead.
        return box.clickedButton() == yes ? 1 : 0;
    });
}

}  // namespace ui
