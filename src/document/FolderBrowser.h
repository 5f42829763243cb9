#pragma once
// The folder the photo was opened from, as the document browses it: the list of its photos, where
// the user is in it and which way they go, the entries that could not be read (so that a damaged
// file is not read again while it stays as it was), and the neighbour read while the user looks.
#include "document/FolderList.h"
#include "imaging/Problem.h"
#include "reading/FileIdentity.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

class ReadAhead;

class FolderBrowser {
public:
    FolderBrowser();
    ~FolderBrowser();
    FolderBrowser(const FolderBrowser&) = delete;
    FolderBrowser& operator=(const FolderBrowser&) = delete;

    // The photo's own folder becomes the list, in name order; the current entry is the photo's
    // (the first, when it is not in the list). What was read ahead or found unreadable is forgotten.
    void ListFolderOf(const std::string& fullPath);

    const std::array<std::string, kMaxFolderFiles>& FolderFiles() const { return m_strFolderFiles; }
    std::int32_t FileCount() const { return m_nFileCount; }
    std::int32_t Current() const { return m_nCurrent; }
    std::int32_t Next() const { return m_nNext; }
    std::int32_t Previous() const { return m_nPrevious; }

    // The entry `steps` away (one step: Next() or Previous(), as ever), round the list; -1 when the
    // list is empty or `steps` is 0.
    std::int32_t EntryAt(std::int32_t steps) const;
    // The entry after `k` in the direction of travel, round the list.
    std::int32_t Step(std::int32_t k, bool forward) const;
    // Browsing has shown entry `k`, travelling forward or back.
    void Shown(std::int32_t k, bool forward);

    // Why the file at `path` could not be read, when that is known and the file has not changed since.
    const Problem* KnownUnreadable(const std::string& path) const;
    void RememberUnreadable(const std::string& path, const Problem& problem);

    // Starts reading the neighbour in the direction of travel, unless it is `shown` (the photo on
    // screen), is already being read, or is known to be unreadable.
    void ReadNeighbourAhead(const std::string& shown);
    // Hands the read ahead over (none when nothing is read ahead).
    std::unique_ptr<ReadAhead> TakeReadAhead();
    void DropReadAhead();
    // The path being read ahead, if any, and whether its read is in.
    std::string NeighbourReadAhead() const;
    bool NeighbourReadAheadIsIn() const;

private:
    struct Unreadable {
        std::string path;
        FileIdentity identity;
        Problem problem;
    };

    std::array<std::string, kMaxFolderFiles> m_strFolderFiles;
    std::int32_t m_nCurrent = 0;
    std::int32_t m_nNext = 0;
    std::int32_t m_nPrevious = 0;
    std::int32_t m_nFileCount = 0;
    bool m_bForward = true; // the direction of travel
    std::vector<Unreadable> m_unreadable;
    std::unique_ptr<ReadAhead> m_pNeighbourAhead;
};

} // namespace lumora
