#pragma once
// The file the photo on screen was read from, as it was then, and what the working image is as
// against it: its pixels turned by a sum of quarter turns and mirrors (nothing once any other edit
// came between), and whether Undo's baseline is still its pixels. A save asks it whether the file's
// own bytes may still serve: turned without loss, or carrying their metadata over.
#include "core/Turn.h"
#include "imaging/JpegEncoding.h"
#include "reading/FileIdentity.h"

#include <optional>
#include <string>

namespace lumora {

// Where the working image is read from. Paths are byte strings, as the file
// system has them (they need not be UTF-8).
struct ImageReadInfo {
    std::string filename;
};

class SourceFile {
public:
    // The photo at `path` has been read, encoded so (a JPEG's quality, for saving it again), from
    // the file `opened` (as the read saw it; else as it is now). `metadata`: the file may hold
    // metadata for a save to carry over.
    void Read(const std::string& path, const JpegEncoding& encoding, const FileIdentity* opened = nullptr,
              bool metadata = true);
    // No photo: nothing is turned.
    void Forget() { m_turnSinceRead.reset(); }

    const ImageReadInfo& Info() const { return m_imageInfo; }
    const std::string& Path() const { return m_imageInfo.filename; }
    const JpegEncoding& Encoding() const { return m_encoding; }
    bool MayHoldMetadata() const { return m_bMetadata; }
    // The file at the path is still the one read.
    bool Unchanged() const;
    // `other` is the same file (device and inode) as the one read, whatever has changed in it.
    bool IsFile(const FileIdentity& other) const {
        return other.device == m_identity.device && other.inode == m_identity.inode;
    }

    // The working image is the file's pixels, upright, then turned so; nothing once another edit came.
    const std::optional<Turn>& TurnSinceRead() const { return m_turnSinceRead; }
    // Any edit but a turn: the working image is no longer the file's pixels turned.
    void Edited() { m_turnSinceRead.reset(); }
    // After a turn or a mirror that followed `before`.
    void Turned(const std::optional<Turn>& before, Turn turn) {
        if (before)
            m_turnSinceRead = Compose(*before, turn);
    }
    // Undo has put the baseline back: the file's pixels, if no save has written over them.
    void BackToBaseline() {
        if (m_bBaselineInFile)
            m_turnSinceRead = Turn::None;
    }
    // The photo as it is has been saved over the file: the next turn starts from it, and Undo's
    // baseline is no longer in it.
    void SavedOver();

private:
    ImageReadInfo m_imageInfo;
    JpegEncoding m_encoding;
    FileIdentity m_identity;
    std::optional<Turn> m_turnSinceRead;
    bool m_bBaselineInFile = true;
    bool m_bMetadata = true; // unknown counts as yes
};

} // namespace lumora
