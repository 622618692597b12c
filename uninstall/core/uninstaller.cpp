// The uninstaller's order of work and the paths it forms.
#include "uninstaller.h"

#include <algorithm>
#include <cctype>

#include "uninstallnames.h"

namespace ambiounins {

namespace {

// RunUninstall drives an UninstallHost through a fixed sequence and hands it the full paths formed
// here; this code makes no system call itself. The path lists join one directory to the name
// tables and keep the table order, which the run relies on. StartMenuEntries is not called by the
// run: it only pairs folders with links for whoever supplies the Programs folders.
template <std::size_t N>
std::vector<std::string> InDirectory(const std::string& directory, const std::array<const char*, N>& names)
{
    std::vector<std::string> paths;
    for (const char* name : names)
        paths.push_back(directory + "\\" + name);
    return paths;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    // Strings of different length compare unequal, so a prefix does not match. Taking the bytes as
    // unsigned char keeps tolower defined for values above 127.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::vector<std::string> RemovedFilePaths(const std::string& systemDirectory)
{
    return InDirectory(systemDirectory, kRemovedFiles);
}

std::vector<std::string> ComLibraryPaths(const std::string& systemDirectory)
{
    return InDirectory(systemDirectory, kComLibraries);
}

std::vector<StartMenuEntry> StartMenuEntries(const std::string& windowsDirectory,
                                             const std::vector<std::string>& programsFolders)
{
    std::vector<std::string> roots{windowsDirectory + kProfilelessPrograms};
    roots.insert(roots.end(), programsFolders.begin(), programsFolders.end());
    std::vector<StartMenuEntry> entries;
    for (const std::string& root : roots) {
        if (root.empty())
            continue;
        const std::string folder = root + "\\" + kGroupName;
        // The Windows directory's root comes first, so when a given folder repeats it in other
        // letter case, the first spelling is the one kept.
        if (std::ranges::any_of(entries, [&](const StartMenuEntry& e) { return SameFolder(e.folder, folder); }))
            continue;
        entries.push_back({folder, folder + "\\" + kLinkName});
    }
    return entries;
}

bool UsesProgramManager(unsigned minorVersion) { return minorVersion == kProgramManagerMinorVersion; }

void RunUninstall(UninstallHost& host)
{
    if (!host.confirm())
        return;
    const std::string system = host.systemDirectory();
    host.deleteUninstallKey();
    // Without the system directory the names would fall in the drive's root.
    if (!system.empty()) {
        // Before the files go: each library unregisters from its own file.
        host.unregisterLibraries(ComLibraryPaths(system));
        for (const std::string& path : RemovedFilePaths(system))
            host.deleteFile(path);
    }
    if (UsesProgramManager(host.minorVersion()))
        host.deleteProgramGroup();
    else
        host.removeStartMenuEntry();
    host.showCompletion();
    // Started after the completion step, so that time spent there does not use up the batch's
    // limited seconds of retrying.
    host.startSelfDeleteBatch();
}

}  // namespace ambiounins
