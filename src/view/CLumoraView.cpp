#include "view/CLumoraView.h"

#include "core/WindowFitting.h"
#include "frame/CMainFrame.h"

#include <QPainter>

namespace lumora {

CLumoraView::CLumoraView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CLumoraView::OnCommand(CommandId, bool) { return false; }

void CLumoraView::OnInitialUpdate()
{
    update();
    auto* frame = qobject_cast<CMainFrame*>(window());
    if (!frame)
        return;
    const QSize screen = frame->ScreenSize();
    frame->PlaceClient(FitClientRect(screen.width(), screen.height(), false, 0, 0));
}

void CLumoraView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
}

} // namespace lumora
