/*
 * Keeps the browsing position in a folder's sorted list of photos, a record of files that failed
 * to read, and at most one read of a neighbouring photo. ListFolderOf resets all of these; Shown
 * then moves the position and direction, from which ReadNeighbourAhead picks its file. EntryAt and
 * Step compute indices without moving anything, so a caller can try entries first and call Shown
 * once one is displayed.
 */
#include "document/FolderBrowser.h"

#include "reading/ReadAhead.h"

#include <algorithm>

namespace lumora {

FolderBrowser::FolderBrowser() = default;
FolderBrowser::~FolderBrowser() = default;

void FolderBrowser::ListFolderOf(const std::string& fullPath) {
    // Built aside first: a failure part-way must not leave half a list.
    const std::string folder = FolderOf(fullPath);
    std::vector<std::string> names = ListJpegNames(folder);
    // The names arrive sorted, so a longer folder keeps its first kMaxFolderFiles. A photo cut off
    // here is not found below and leaves m_nCurrent at 0.
    if (names.size() > kMaxFolderFiles)
        names.resize(kMaxFolderFiles);
    for (std::string& name : names)
        name = JoinPath(folder, name);
    m_unreadable.clear(); // another folder, or the same one looked at anew
    m_pNeighbourAhead.reset(); // another folder, or another place in it
    m_bForward = true;
    m_nCurrent = 0;
    m_nFileCount = std::int32_t(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == fullPath)
            m_nCurrent = std::int32_t(i);
        m_strFolderFiles[i] = std::move(names[i]);
    }
    // An empty list gives 0 and -1 here, a single photo 0 and 0.
    m_nNext = NextIndex(m_nCurrent, m_nFileCount);
    m_nPrevious = PreviousIndex(m_nCurrent, m_nFileCount);
}

std::int32_t FolderBrowser::EntryAt(std::int32_t steps) const {
    if (m_nFileCount <= 0 || steps == 0)
        return -1;
    // One step as ever (after an open of a file outside the list, entry m_nCurrent is some other
    // photo), then the rest of the way.
    const bool forward = steps > 0;
    const std::int64_t further = forward ? steps - 1 : steps + 1;
    const std::int64_t k = std::int64_t(forward ? m_nNext : m_nPrevious) + further;
    // With 5 entries, m_nNext 4 and steps 3, k is 4 + 2 = 6 and wraps to 1. The added count is for
    // a negative k, as % keeps the sign: -1 becomes 4.
    return std::int32_t((k % m_nFileCount + m_nFileCount) % m_nFileCount);
}

std::int32_t FolderBrowser::Step(std::int32_t k, bool forward) const {
    return forward ? NextIndex(k, m_nFileCount) : PreviousIndex(k, m_nFileCount);
}

void FolderBrowser::Shown(std::int32_t k, bool forward) {
    m_bForward = forward;
    m_nCurrent = k;
    m_nNext = NextIndex(m_nCurrent, m_nFileCount);
    m_nPrevious = PreviousIndex(m_nCurrent, m_nFileCount);
}

// The pointer leads into m_unreadable, so it holds until that list next changes. An entry whose
// file has changed gives null but stays listed.
const Problem* FolderBrowser::KnownUnreadable(const std::string& path) const {
    for (const Unreadable& entry : m_unreadable) {
        FileIdentity now;
        if (entry.path == path)
            return IdentityOf(path, now) && now == entry.identity ? &entry.problem : nullptr;
    }
    return nullptr;
}

void FolderBrowser::RememberUnreadable(const std::string& path, const Problem& problem) {
    std::erase_if(m_unreadable, [&path](const Unreadable& entry) { return entry.path == path; });
    FileIdentity identity;
    // A cancelled read tells nothing about the file, so it is not recorded; an older entry for the
    // path is gone by now all the same.
    if (problem.kind != ProblemKind::Cancelled && IdentityOf(path, identity))
        m_unreadable.push_back(Unreadable{path, identity, problem});
}

void FolderBrowser::ReadNeighbourAhead(const std::string& shown) {
    if (m_nFileCount < 2)
        return;
    const std::int32_t k = m_bForward ? m_nNext : m_nPrevious;
    if (k < 0 || k >= m_nFileCount)
        return;
    const std::string& path = m_strFolderFiles[std::size_t(k)];
    if (path == shown || (m_pNeighbourAhead && m_pNeighbourAhead->Path() == path) || KnownUnreadable(path))
        return;
    m_pNeighbourAhead.reset(); // one photo ahead at most
    m_pNeighbourAhead = std::make_unique<ReadAhead>(path, true);
}

std::unique_ptr<ReadAhead> FolderBrowser::TakeReadAhead() {
    return std::move(m_pNeighbourAhead);
}

void FolderBrowser::DropReadAhead() {
    m_pNeighbourAhead.reset();
}

std::string FolderBrowser::NeighbourReadAhead() const {
    return m_pNeighbourAhead ? m_pNeighbourAhead->Path() : std::string();
}

bool FolderBrowser::NeighbourReadAheadIsIn() const {
    return m_pNeighbourAhead && m_pNeighbourAhead->IsIn();
}

} // namespace lumora
