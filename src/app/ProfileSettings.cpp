#include "app/ProfileSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

namespace lumora {
namespace {

constexpr const char* kRecentSection = "Recent File List";
constexpr const char* kSettingsSection = "Settings";
constexpr const char* kPreviewPages = "PreviewPages";

QSettings Open() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, ProfileSettings::kOrganization,
                     ProfileSettings::kApplication);
}

// Paths are bytes; a name that is not UTF-8 is stored as a byte array so that it survives.
QVariant PathToValue(const std::string& path) {
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(path.data(), static_cast<qsizetype>(path.size())));
    if (decoder.hasError())
        return QByteArray(path.data(), static_cast<qsizetype>(path.size()));
    return text;
}

std::string ValueToPath(const QVariant& value) {
    const QByteArray bytes =
        value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
    return bytes.toStdString();
}

} // namespace

QString ProfileSettings::FilePath() {
    return Open().fileName();
}

void ProfileSettings::Load(RecentFileList& recent, int& previewPages) {
    QSettings settings = Open();
    recent.Clear();
    settings.beginGroup(kRecentSection);
    // Read oldest first so that Add leaves the newest on top.
    for (int i = recent.Size(); i >= 1; --i) {
        const std::string path = ValueToPath(settings.value(QStringLiteral("File%1").arg(i)));
        if (!path.empty())
            recent.Add(path);
    }
    settings.endGroup();
    previewPages = settings.value(QStringLiteral("%1/%2").arg(kSettingsSection, kPreviewPages), 0).toInt();
}

void ProfileSettings::Save(const RecentFileList& recent, int previewPages) {
    QSettings settings = Open();
    // The recent photos' paths are the user's alone: the folder 0700, the file 0600.
    const QString folder = QFileInfo(settings.fileName()).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    settings.remove(kRecentSection);
    settings.beginGroup(kRecentSection);
    int number = 1;
    for (const std::string& path : recent.Entries())
        if (!path.empty())
            settings.setValue(QStringLiteral("File%1").arg(number++), PathToValue(path));
    settings.endGroup();
    if (previewPages != 0)
        settings.setValue(QStringLiteral("%1/%2").arg(kSettingsSection, kPreviewPages), previewPages);
    settings.sync();
    // With nothing to keep, QSettings writes no file; the settings still exist after a run.
    if (!QFileInfo::exists(settings.fileName()))
        QFile(settings.fileName()).open(QIODevice::WriteOnly);
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void ProfileSettings::Remove() {
    const QString path = FilePath();
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).absolutePath()); // fails, as it should, unless empty
}

} // namespace lumora
