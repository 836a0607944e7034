#include "app/ui/textboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ui {

base::Status QtTextBoard::SetText(const std::string& text) {
    QClipboard* board = QGuiApplication::clipboard();
    if (board == nullptr) return base::Fail(base::Error("буфера обмена нет"));
    const QString want = QString::fromStdString(text);
    board->setText(want, QClipboard::Clipboard);
    // The selection is ours once set; reading it back tells whether the
    // platform took it at all.
    if (board->text(QClipboard::Clipboard) != want) {
        return base::Fail(base::Error("буфер обмена не принял текст"));
    }
    return {};
}

}  // namespace ui
