// The Qt side of the settings window: app::NativeSettings on one QDialog
// shown without modality. It lays out the rows the core hands over, keeps the
// field contents while it is open and forwards every user action to
// app::SettingsCallbacks; it decides nothing about what is valid or stored.
//
// Threads: the four entry points may be called from any thread; each copies
// its arguments and posts its work to the Qt thread, where it runs in the
// order of the calls. The callbacks are made on the Qt thread.
#pragma once

#include <QDialog>
#include <QObject>
#include <memory>

#include "app/settings/settingsform.h"
#include "base/mainthread.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// One settings window; at most one is open at a time.
class SettingsDialog final : public QDialog {
  public:
    SettingsDialog(app::SettingsCallbacks& cb, const app::uiSettingsArgs& a);

    void setPerm(int index, int state, const QString& text, const QString& button);
    void setSummary(const QString& text);
    void setAutostart(bool on, const QString& note);

  protected:
    void changeEvent(QEvent* e) override;

  private:
    friend class SettingsWindowForTests;  // the tests' peer

    // The state word of permission row i; null past the rows.
    QLabel* permWord(int i) const;
    void showPassNote();
    void save();

    app::SettingsCallbacks& cb_;
    QString passWarn_, passOk_;
    QComboBox* lang_ = nullptr;
    QLineEdit *name_ = nullptr, *pass_ = nullptr, *relay_ = nullptr;
    QLabel *passNote_ = nullptr, *autoNote_ = nullptr, *summary_ = nullptr, *status_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QPushButton *save_ = nullptr, *cancel_ = nullptr;
    std::vector<QLabel*> permWords_;
    std::vector<QPushButton*> permButtons_;
};

class SettingsNativeQt final : public QObject, public app::NativeSettings {
  public:
    // Create on the Qt thread, after the QApplication; setCallbacks before
    // the first uiSettingsRun. main: the Qt thread's seam; it outlives this.
    explicit SettingsNativeQt(base::MainThread& main) : main_(main) {}
    ~SettingsNativeQt() override;

    // The core's callbacks; they must outlive every window of this object.
    void setCallbacks(app::SettingsCallbacks& cb) { cb_ = &cb; }

    void uiSettingsRun(app::uiSettingsArgs a) override;
    void uiSettingsPerm(int index, int state, std::string text, std::string button) override;
    void uiSettingsPermSummary(std::string text) override;
    void uiSettingsAutostart(bool on, std::string note) override;

  private:
    friend class SettingsWindowForTests;  // the tests' peer

    void build(const app::uiSettingsArgs& a);
    void closed(SettingsDialog* d);

    base::MainThread& main_;
    app::SettingsCallbacks* cb_ = nullptr;
    std::unique_ptr<SettingsDialog> current_;
};

}  // namespace ui
