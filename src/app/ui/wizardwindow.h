// The Qt side of the setup assistant: app::NativeWizard on one window with a
// page per step on a QStackedWidget, a status line and Back and Next. The
// window decides nothing: every text, page and state comes from the core.
//
// Threads: the entry points may be called from any thread; each copies its
// arguments and posts its work to the Qt thread, where it runs in the order
// of the calls. The callbacks are made on the Qt thread.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/wizard/wizardbridge.h"
#include "base/mainthread.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace ui {

class WizardWindow final : public QWidget {
  public:
    WizardWindow(app::WizardCallbacks& cb, const app::uiWizardArgs& a);

    // The page of step; false when there is none.
    bool showStep(int step, bool hideBack, const QString& next);
    void setPerm(int index, int state, const QString& text, const QString& button);
    void setPermNote(const QString& text);
    void setAutostart(bool on, const QString& note);
    void setDone(const QString& text);
    void setStatus(const QString& text, bool isError);

    // Called when the window starts closing (set by the owner).
    std::function<void()> onClose;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    friend class WizardWindowForTests;  // the tests' peer

    // The state word of permission row i; null past the rows.
    QLabel* permWord(int i) const;
    QString text(int i) const;
    QWidget* page(const QString& title, const QString& why);
    void pagePlace(QWidget* p);
    void pagePassword(QWidget* p);
    void pagePerms(QWidget* p, const std::vector<std::string>& titles, const QString& netNote);
    void pageAutostart(QWidget* p, std::optional<bool> on, const QString& note);
    void pageDone(QWidget* p);
    void savePass();

    app::WizardCallbacks& cb_;
    std::vector<int> steps_;
    std::vector<QString> text_;
    QStackedWidget* pages_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton *back_ = nullptr, *next_ = nullptr;
    QLineEdit *pass_ = nullptr, *again_ = nullptr;
    std::vector<QLabel*> permWords_;
    std::vector<QPushButton*> permButtons_;
    QLabel* permNote_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QLabel* autoNote_ = nullptr;
    QLabel* doneText_ = nullptr;
};

class WizardNativeQt final : public QObject, public app::NativeWizard {
  public:
    // Create on the Qt thread, after the QApplication; setCallbacks before
    // the first uiWizardRun. main: the Qt thread's seam; it outlives this.
    explicit WizardNativeQt(base::MainThread& main) : main_(main) {}
    ~WizardNativeQt() override;

    void setCallbacks(app::WizardCallbacks& cb) { cb_ = &cb; }

    void uiWizardRun(app::uiWizardArgs a) override;
    void uiWizardFront() override;
    void uiWizardShow(int step, bool hideBack, std::string nextTitle) override;
    void uiWizardPerm(int index, int state, std::string text, std::string button) override;
    void uiWizardPermNote(std::string text) override;
    void uiWizardAutostart(bool on, std::string note) override;
    void uiWizardDone(std::vector<std::string> lines) override;
    void uiWizardStatus(std::string text, bool isError) override;
    void uiWizardClose() override;

  private:
    friend class WizardWindowForTests;  // the tests' peer

    template <typename F>
    void post(F fn);
    void build(const app::uiWizardArgs& a);

    base::MainThread& main_;
    app::WizardCallbacks* cb_ = nullptr;
    std::unique_ptr<WizardWindow> current_;
};

}  // namespace ui
