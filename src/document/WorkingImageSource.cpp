#include "document/WorkingImageSource.h"

#include "reading/ReadAhead.h"

namespace lumora {

WorkingImageSource::WorkingImageSource() = default;
WorkingImageSource::~WorkingImageSource() = default;

void WorkingImageSource::Opened(Way way, std::unique_ptr<ReadAhead> started) {
    Forget();
    m_way = way;
    m_started = std::move(started);
}

void WorkingImageSource::Browsed(std::unique_ptr<ReadAhead> shownFrom) {
    Forget();
    m_way = Way::ReadFile;
    m_shownFrom = std::move(shownFrom);
}

void WorkingImageSource::Forget() {
    m_started.reset();
    m_shownFrom.reset();
    m_why = Problem{};
    if (m_way == Way::NotEditable)
        m_way = Way::ReadFile;
}

std::unique_ptr<ReadAhead> WorkingImageSource::TakeRead(const std::string& path, bool& sameFile) {
    sameFile = true;
    // After Next from a photo read ahead: its working image is read now, once the photo is on
    // screen, from the file it was read from.
    if (!m_started && m_shownFrom && m_shownFrom->Path() == path) {
        m_started = std::make_unique<ReadAhead>(path, false, true);
        sameFile = m_started->Identity() == m_shownFrom->Identity();
    }
    m_shownFrom.reset();
    return std::move(m_started);
}

} // namespace lumora
