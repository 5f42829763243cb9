#include "document/CLumoraDoc.h"

#include "core/CommandTable.h"
#include "core/MessageSink.h"
#include "document/FolderList.h"
#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoDecoder.h"
#include "imaging/PhotoLimits.h"
#include "imaging/PhotoSaver.h"
#include "imaging/WorkingImage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace lumora {
namespace {

std::string Replace1(std::string text, const std::string& path) {
    const std::size_t at = text.find("%1");
    if (at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string OpenFailureMessage(const std::string& path, int error) {
    switch (error) {
    case ENOENT:
        return Replace1("%1 was not found.", path);
    case EACCES:
    case EPERM:
    case EISDIR:
        return Replace1("%1 could not be accessed.", path);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return Replace1("%1 contains an incorrect path.", path);
    case EMFILE:
    case ENFILE:
        return Replace1("%1 could not be opened because there are too many open files.", path);
    default:
        return Replace1("An unknown error occurred while accessing %1.", path);
    }
}

CLumoraDoc::CLumoraDoc() = default;

CLumoraDoc::~CLumoraDoc() { ReleasePhoto(); }

bool CLumoraDoc::OnCommand(CommandId, bool) { return false; }

void CLumoraDoc::Warn(const std::string& text) const {
    if (m_pSink)
        m_pSink->ShowMessage(text, kAppName, MessageSink::Icon::Warning);
}

void CLumoraDoc::ReleasePhoto() {
    m_pBitmap.reset();
    m_pImage.reset();
    m_pBaseline.reset();
}

bool CLumoraDoc::OnNewDocument() {
    m_strPathName.clear();
    m_strTitle = "Untitled";
    return true;
}

void CLumoraDoc::ScanCurrentFolder() {
    const std::string folder = CurrentDirectory();
    if (folder.empty())
        return;
    for (const std::string& name : ListJpegNames(".")) {
        if (m_nFileCount >= std::int32_t(kMaxFolderFiles))
            break;
        m_strFolderFiles[std::size_t(m_nFileCount++)] = JoinPath(folder, name);
    }
}

bool CLumoraDoc::OnOpenDocument(const std::string& fullPath) {
    // The framework's check: the file must open for reading (a folder does not).
    errno = 0;
    std::FILE* probe = std::fopen(fullPath.c_str(), "rb");
    if (!probe) {
        Warn(OpenFailureMessage(fullPath, errno));
        return false;
    }
    struct stat info {};
    const bool isFolder = fstat(fileno(probe), &info) == 0 && S_ISDIR(info.st_mode);
    std::fclose(probe);
    if (isFolder) {
        Warn(OpenFailureMessage(fullPath, EISDIR));
        return false;
    }

    // The trace file; an open goes on without it.
    if (std::FILE* trace = std::fopen(kTraceFile, "w")) {
        std::fprintf(trace, "%s\n", fullPath.c_str());
        std::fclose(trace);
    }

    ReleasePhoto();
    m_strPrepareProblem.clear();
    m_nCurrent = m_nNext = m_nPrevious = m_nFileCount = 0;
    ScanCurrentFolder();
    for (std::int32_t i = 0; i < m_nFileCount; ++i) {
        if (m_strFolderFiles[std::size_t(i)] == fullPath) {
            m_nCurrent = i;
            break;
        }
    }
    m_nNext = NextIndex(m_nCurrent, m_nFileCount);
    m_nPrevious = PreviousIndex(m_nCurrent, m_nFileCount);

    DecodeResult decoded = DecodePhoto(fullPath);
    switch (decoded.status) {
    case DecodeStatus::Ok:
        m_pBitmap = std::move(decoded.bitmap);
        break;
    case DecodeStatus::TooLarge:
        Warn(fullPath + " is too large to open (" + std::to_string(decoded.width) + " x " +
             std::to_string(decoded.height) +
             " pixels).\nLumora opens photos of up to 16,000 pixels a side and 200 megapixels.");
        break;
    case DecodeStatus::CannotOpen:
    case DecodeStatus::Undecodable:
        Warn(fullPath + " could not be read as a photo.\n\n" + decoded.reason);
        break;
    }

    m_imageInfo = ImageReadInfo{fullPath};
    return true;
}

bool CLumoraDoc::PrepareImages() {
    if (!m_pBitmap)
        return false;
    if (m_pBaseline)
        return m_pImage != nullptr;
    if (!m_pImage) {
        ReadImageResult read = ReadWorkingImage(m_imageInfo.filename);
        if (read.image) {
            m_pImage = std::move(read.image);
        } else {
            // MagickCore cannot read what FreeImage decoded: edit what is shown.
            std::string reason;
            m_pImage = ImageFromBitmap(m_pBitmap.get(), reason);
            if (!m_pImage) {
                m_strPrepareProblem = read.reason + "; " + reason;
                return false;
            }
        }
    }
    std::string reason;
    m_pBaseline = ops::Clone(m_pImage.get(), reason);
    if (!m_pBaseline) {
        m_strPrepareProblem = reason;
        return false;
    }
    m_strPrepareProblem.clear();
    return true;
}

bool CLumoraDoc::Synchronize() {
    if (!m_pBitmap || !m_pImage)
        return false;
    const std::size_t columns = m_pImage->columns, rows = m_pImage->rows;
    if (FreeImage_GetWidth(m_pBitmap.get()) != columns || FreeImage_GetHeight(m_pBitmap.get()) != rows ||
        FreeImage_GetBPP(m_pBitmap.get()) != 24 || FreeImage_GetImageType(m_pBitmap.get()) != FIT_BITMAP) {
        // The old bitmap goes only once the new one exists.
        BitmapPtr fresh(FreeImage_Allocate(int(columns), int(rows), 24));
        if (!fresh)
            return false;
        m_pBitmap = std::move(fresh);
    }
    ExceptionScope error;
    for (std::size_t y = 0; y < rows; ++y) {
        const PixelPacket* src = GetVirtualPixels(m_pImage.get(), 0, long(y), columns, 1, error.get());
        if (!src)
            return false;
        // Stored rows run bottom-up.
        BYTE* dst = FreeImage_GetScanLine(m_pBitmap.get(), int(rows - 1 - y));
        for (std::size_t x = 0; x < columns; ++x, ++src, dst += 3) {
            dst[FI_RGBA_BLUE] = ScaleQuantumToChar(src->blue);
            dst[FI_RGBA_GREEN] = ScaleQuantumToChar(src->green);
            dst[FI_RGBA_RED] = ScaleQuantumToChar(src->red);
        }
    }
    return true;
}

bool CLumoraDoc::ReadyToEdit() {
    if (!m_pBitmap)
        return false;
    PrepareImages();
    if (!m_pImage) {
        Warn("The photo cannot be edited.\n\n" + m_strPrepareProblem);
        return false;
    }
    return true;
}

bool CLumoraDoc::EditInPlace(const InPlaceOp& op) {
    if (!ReadyToEdit())
        return false;
    std::string reason;
    const bool done = op(m_pImage.get(), reason);
    // Show whatever the image holds now, also after a failure part-way.
    const bool shown = Synchronize();
    if (!done)
        Warn("The change could not be made.\n\n" + reason);
    else if (!shown)
        Warn("The changed photo could not be shown: not enough memory.");
    return done;
}

bool CLumoraDoc::EditReplacing(const ReplacingOp& op) {
    if (!ReadyToEdit())
        return false;
    std::string reason;
    ImagePtr result = op(m_pImage.get(), reason);
    if (!result) {
        Warn("The change could not be made.\n\n" + reason);
        return false;
    }
    m_pImage = std::move(result);
    if (!Synchronize())
        Warn("The changed photo could not be shown: not enough memory.");
    return true;
}

CLumoraDoc::BrowseResult CLumoraDoc::Browse(bool forward, std::string* problem) {
    if (!m_pBitmap)
        return BrowseResult::NoPhoto;
    if (m_nFileCount <= 0)
        return BrowseResult::EmptyList;  // no entry is valid: read none
    std::int32_t k = forward ? m_nNext : m_nPrevious;
    for (std::int32_t tries = 0; tries < m_nFileCount; ++tries) {
        if (k < 0 || k >= m_nFileCount)
            k = 0;
        const std::string& path = m_strFolderFiles[std::size_t(k)];
        ReadImageResult read = ReadWorkingImage(path);
        BitmapPtr bitmap;
        if (read.image)
            bitmap.reset(FreeImage_Allocate(int(read.image->columns), int(read.image->rows), 24));
        if (read.image && bitmap) {
            ReleasePhoto();
            m_pImage = std::move(read.image);
            m_pBitmap = std::move(bitmap);
            m_imageInfo = ImageReadInfo{path};
            Synchronize();
            m_nCurrent = k;
            m_nNext = NextIndex(m_nCurrent, m_nFileCount);
            m_nPrevious = PreviousIndex(m_nCurrent, m_nFileCount);
            return BrowseResult::Shown;
        }
        if (problem)
            *problem = path + ": " + (read.image ? std::string("not enough memory") : read.reason);
        k = forward ? NextIndex(k, m_nFileCount) : PreviousIndex(k, m_nFileCount);
        // Back at the entry on screen: reloading it would drop its edits without a word. (After
        // an open of a file outside the list, entry m_nCurrent is some other photo: go on to it.)
        if (k == m_nCurrent && m_strFolderFiles[std::size_t(k)] == m_imageInfo.filename)
            break;
    }
    return BrowseResult::NoneReadable;
}

bool CLumoraDoc::SavePhoto(const std::string& chosenName, const std::string& fullPath) {
    if (!m_pBitmap)
        return false;
    // A name typed without an extension is written as name.jpg.
    const std::string name = chosenName.empty() ? BaseName(fullPath) : chosenName;
    const bool addExtension = WithDefaultExtension(name) != name;
    const FREE_IMAGE_FORMAT format = SaveFormatForName(addExtension ? name + ".jpg" : name);
    const std::string path = addExtension ? fullPath + ".jpg" : fullPath;
    std::string reason;
    if (!SaveBitmap(m_pBitmap.get(), format, path, reason)) {
        Warn(path + " could not be saved.\n\n" + reason);
        return false;
    }
    return true;
}

} // namespace lumora
