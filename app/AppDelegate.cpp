#include "app/AppDelegate.h"

#include "platform/foundation/PropertyListXml.h"
#include "platform/foundation/System.h"

#include <cassert>

namespace {
constexpr const char* kSettingsName = "/Settings";
constexpr const char* kSettingsType = "plist";
constexpr const char* kSettingsFile = "/Settings.plist";
constexpr const char* kSlowModels[] = {"iPhone3,1", "iPhone3,2", "iPhone3,3"};
} // namespace

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

AppDelegate& AppDelegate::shared()
{
    auto* delegate = dynamic_cast<AppDelegate*>(ui::Application::shared().delegate());
    assert(delegate && "the application has no AppDelegate");
    return *delegate;
}

std::string AppDelegate::platform() const
{
    return foundation::system::hardwareModel();
}

bool AppDelegate::isSlowModel(const std::string& model)
{
    for (const char* slow : kSlowModels)
        if (model == slow)
            return true;
    return false;
}

void AppDelegate::loadSettings()
{
    m_fileController = std::make_unique<FileController>();
    m_fileController->copyFromBundleToDocumentDictionary(kSettingsName, kSettingsType);
    m_settingsDictionary.reset(plist::readFile(m_fileController->documentDirectoryString() + kSettingsFile));
    m_settingsDictionary.setBool(settings::kEXPMode, false);
    m_settingsDictionary.setBool(settings::kFrontCamera, false);
    m_settingsDictionary.setUnsigned(settings::kTonalixIndex, 0);
}

void AppDelegate::saveSettings()
{
    if (m_fileController)
        m_fileController->saveDictionaryToPlistFile(m_settingsDictionary, kSettingsFile);
}

bool AppDelegate::didFinishLaunching()
{
    m_isSaving = false;
    m_savingCount = 0;
    m_isSlowDevice = isSlowModel(platform());
    loadSettings();
    return true;
}

void AppDelegate::willResignActive()
{
    m_isActive = false;
}

void AppDelegate::didEnterBackground()
{
    saveSettings();
}

void AppDelegate::willEnterForeground() {}

void AppDelegate::didBecomeActive()
{
    m_isActive = true;
}

void AppDelegate::willTerminate()
{
    saveSettings();
}
