#pragma once
#include "core/CommandIds.h"

#include <QWidget>

namespace lumora {

class CMainFrame;

// The photo view: draws the photo stretched over its client area and fits the frame to it.
class CLumoraView : public QWidget, public CommandTarget {
    Q_OBJECT
public:
    explicit CLumoraView(QWidget* parent = nullptr);

    bool OnCommand(CommandId id, bool execute) override;

    // Called after every open and File New: sizes and centres the frame around the photo.
    void OnInitialUpdate();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumora
