// The uninstaller's calls into the system: the COM libraries, the shell's
// entries and the batch file that deletes the program.
#pragma once

#include <windows.h>
#include <ddeml.h>

#include <string>
#include <vector>

// Loads each library by path and calls its DllUnregisterServer when it has
// one; the 3D-audio library's companion tool is held off meanwhile.
void UnregisterComLibraries(const std::vector<std::string>& paths);

// 1 when DDE was initialised (whatever the transaction did), else 0.
int DeleteProgramGroupByDde();
HDDEDATA CALLBACK DdeClientCallback(UINT type, UINT format, HCONV conversation, HSZ topic, HSZ item,
                                    HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

void RemoveStartMenuEntry();

// Writes and starts the batch; on any failure the program file stays.
void StartSelfDeleteBatch();
