// Stand-in web browser: answers DDE requests on "WWW_OpenURL" under the
// service named after its own file (view.exe serves "view") and appends each
// request's item to the file of its own name with ".log". One instance at a
// time; it ends after --seconds (default 30). --delay holds it that many
// seconds before it serves, as a browser slow to come up.
//   browser [--seconds N] [--delay N]
//   browser --register "COMMAND"   associates ".htm" with COMMAND and ends
#include <windows.h>
#include <ddeml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

DWORD instance = 0;
std::string logPath;
std::string service;

std::string OwnPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

void Log(const std::string& line)
{
    if (FILE* f = std::fopen(logPath.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string Text(HSZ handle)
{
    char text[512] = {};
    DdeQueryStringA(instance, handle, text, sizeof text, CP_WINANSI);
    return text;
}

HDDEDATA CALLBACK Answer(UINT type, UINT format, HCONV, HSZ topic, HSZ item, HDDEDATA, ULONG_PTR, ULONG_PTR)
{
    switch (type) {
    case XTYP_CONNECT: return reinterpret_cast<HDDEDATA>(static_cast<INT_PTR>(Text(topic) == "WWW_OpenURL"));
    case XTYP_REQUEST: {
        if (format != CF_TEXT)
            return nullptr;
        Log("WWW_OpenURL " + Text(item));
        static const char reply[] = "0x1";
        return DdeCreateDataHandle(instance, reinterpret_cast<LPBYTE>(const_cast<char*>(reply)), sizeof reply, 0,
                                   item, CF_TEXT, 0);
    }
    default: return nullptr;
    }
}

int Register(const char* command)
{
    const char* type = "StandinBrowser.htm";
    if (RegSetValueA(HKEY_CLASSES_ROOT, ".htm", REG_SZ, type, static_cast<DWORD>(std::strlen(type))) != ERROR_SUCCESS)
        return 1;
    const std::string key = std::string(type) + "\\shell\\open\\command";
    return RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, command, static_cast<DWORD>(std::strlen(command))) ==
                   ERROR_SUCCESS
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    DWORD seconds = 30;
    DWORD delay = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--register") && i + 1 < argc)
            return Register(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = static_cast<DWORD>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--delay") && i + 1 < argc)
            delay = static_cast<DWORD>(std::atoi(argv[++i]));
    }
    const std::string path = OwnPath();
    const std::size_t slash = path.find_last_of('\\');
    const std::size_t dot = path.rfind('.');
    service = path.substr(slash + 1, dot == std::string::npos || dot < slash ? std::string::npos : dot - slash - 1);
    logPath = path.substr(0, dot == std::string::npos || dot < slash ? path.size() : dot) + ".log";

    HANDLE single = CreateMutexA(nullptr, TRUE, ("StandinBrowser." + service).c_str());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        Log("already running");
        return 0;
    }
    Sleep(delay * 1000);
    if (DdeInitializeA(&instance, Answer, APPCLASS_STANDARD | CBF_FAIL_POKES | CBF_FAIL_EXECUTES, 0) != DMLERR_NO_ERROR)
        return 1;
    HSZ name = DdeCreateStringHandleA(instance, service.c_str(), CP_WINANSI);
    DdeNameService(instance, name, nullptr, DNS_REGISTER);
    Log("started " + service);
    const DWORD start = GetTickCount();
    SetTimer(nullptr, 0, 100, nullptr);
    MSG msg;
    while (GetTickCount() - start < seconds * 1000 && GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    DdeNameService(instance, name, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(instance, name);
    DdeUninitialize(instance);
    CloseHandle(single);
    return 0;
}
