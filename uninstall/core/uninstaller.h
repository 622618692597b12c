// What the uninstaller does, in order, over a small host interface that the
// program implements with the system's calls; the plan is testable alone.
#pragma once

#include <string>
#include <vector>

namespace ambiounins {

// Paths of the twelve removed files in the system directory, in order.
std::vector<std::string> RemovedFilePaths(const std::string& systemDirectory);
// The two COM libraries in the system directory, in unregistration order.
std::vector<std::string> ComLibraryPaths(const std::string& systemDirectory);

struct StartMenuEntry {
    std::string folder;
    std::string link;
};
// The group's folder under the Windows directory (systems without user
// profiles) and under each of the shell's Programs folders given; empty or
// repeated folders are skipped, letter case ignored.
std::vector<StartMenuEntry> StartMenuEntries(const std::string& windowsDirectory,
                                             const std::vector<std::string>& programsFolders);

bool UsesProgramManager(unsigned minorVersion);

class UninstallHost {
public:
    virtual ~UninstallHost() = default;
    virtual bool confirm() = 0;  // true for Yes
    virtual std::string systemDirectory() = 0;
    virtual void deleteUninstallKey() = 0;
    // Loads each library, calls its DllUnregisterServer when exported, unloads it.
    virtual void unregisterLibraries(const std::vector<std::string>& paths) = 0;
    virtual void deleteFile(const std::string& path) = 0;
    virtual unsigned minorVersion() = 0;
    virtual void deleteProgramGroup() = 0;
    virtual void removeStartMenuEntry() = 0;
    virtual void showCompletion() = 0;
    virtual void startSelfDeleteBatch() = 0;
};

// The whole run: every step goes on after a failure of the one before; only
// "No" ends it early.
void RunUninstall(UninstallHost& host);

}  // namespace ambiounins
