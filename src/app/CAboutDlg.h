#pragma once
#include <QDialog>

namespace lumora {

// "About Lumora": the picture, the version and a short notice. No button: Enter, Escape and
// the close box end it.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    static constexpr const char* kVersionText = "Lumora\nfor Windows\n Version 1.1";

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace lumora
