#pragma once
#include <QObject>

#include <functional>

class QStatusBar;

namespace lumora {

// Shift+F1: the pointer becomes the help pointer and the next click names the object whose
// help is wanted; Escape leaves the mode.
class HelpMode : public QObject {
    Q_OBJECT
public:
    // contextAt(widget, globalPos) gives the help context of what was clicked.
    HelpMode(QStatusBar* statusBar, std::function<int(QWidget*, QPoint)> contextAt,
             std::function<void(int)> launch, QObject* parent = nullptr);
    ~HelpMode() override;

    void Enter();
    void Leave();
    bool IsActive() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStatusBar* m_statusBar;
    std::function<int(QWidget*, QPoint)> m_contextAt;
    std::function<void(int)> m_launch;
    bool m_active = false;
};

} // namespace lumora
