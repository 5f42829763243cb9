#pragma once
#include "core/RecentFileList.h"

#include <QString>

namespace lumora {

// The per-user settings: an INI file under the user's configuration folder, organisation
// "Local AppWizard-Generated Applications", application "Lumora".
class ProfileSettings {
public:
    static constexpr const char* kOrganization = "Local AppWizard-Generated Applications";
    static constexpr const char* kApplication = "Lumora";

    // Reads the recent-file list and the print-preview page count (0 when absent).
    static void Load(RecentFileList& recent, int& previewPages);
    // Rewrites the recent-file section with the non-empty entries; the page count only when set.
    static void Save(const RecentFileList& recent, int previewPages);
    // Deletes the settings file and, when left empty, its folder.
    static void Remove();
    static QString FilePath();
};

} // namespace lumora
