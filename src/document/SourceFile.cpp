/*
 * Records which file a photo came from and later compares a fresh identity with the stored one; a
 * read and a save over the file both reset the turn.
 */
#include "document/SourceFile.h"

namespace lumora {

void SourceFile::Read(const std::string& path, const JpegEncoding& encoding, const FileIdentity* opened,
                      bool metadata) {
    m_imageInfo = ImageReadInfo{path};
    m_encoding = encoding;
    m_bMetadata = metadata;
    m_turnSinceRead = Turn::None;
    m_bBaselineInFile = true;
    m_identity = FileIdentity{};
    if (opened)
        m_identity = *opened;
    else
        IdentityOf(path, m_identity);
}

bool SourceFile::Unchanged() const {
    FileIdentity now;
    // With no file name, or no identity to be had now, the answer is no.
    return !m_imageInfo.filename.empty() && IdentityOf(m_imageInfo.filename, now) && now == m_identity;
}

void SourceFile::SavedOver() {
    IdentityOf(m_imageInfo.filename, m_identity);
    m_turnSinceRead = Turn::None;
    m_bBaselineInFile = false;
}

} // namespace lumora
