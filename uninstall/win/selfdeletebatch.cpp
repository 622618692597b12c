// The batch file that outlives the program: written under a name of its own
// in the user's local application-data folder (which only the user can
// write), in the interpreter's code page, and started by full path.
#include "shell.h"

#include <shlobj.h>

#include <optional>

#include "selfdelete.h"
#include "winhandles.h"

using namespace ambiounins;

namespace {

constexpr unsigned kNameAttempts = 100;

std::wstring ProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A cut-off path would name another file.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

std::wstring BatchFolder()
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return path;
}

std::wstring Interpreter()
{
    wchar_t path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(path) + L"\\cmd.exe";
}

// The path as the interpreter reads the batch file; none when a character
// has no exact form there (a look-alike could name another file).
std::optional<std::string> InConsoleCodePage(const std::wstring& path)
{
    const int size = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    BOOL lossy = FALSE;
    if (WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, text.data(), size, nullptr, &lossy) !=
            size ||
        lossy)
        return std::nullopt;
    text.pop_back();
    return text;
}

struct NewBatch {
    std::wstring path;
    UniqueHandle file;
};

// Never an existing file: a name that is taken is passed over.
std::optional<NewBatch> CreateBatch(const std::wstring& folder)
{
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = BatchFileName(GetCurrentProcessId(), attempt);
        std::wstring path = folder + L"\\" + std::wstring(name.begin(), name.end());
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return NewBatch{std::move(path), UniqueHandle(file)};
        if (GetLastError() != ERROR_FILE_EXISTS)
            return std::nullopt;
    }
    return std::nullopt;
}

bool WriteAll(HANDLE file, const std::string& text)
{
    DWORD written = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Writes the batch; its path, or none (and no file left) on failure.
std::optional<std::wstring> WriteBatch(const std::wstring& folder, const std::string& program)
{
    std::optional<NewBatch> batch = CreateBatch(folder);
    if (!batch)
        return std::nullopt;
    const std::optional<std::string> self = InConsoleCodePage(batch->path);
    const bool written = self && WriteAll(batch->file.get(), SelfDeleteBatchText(program, *self));
    batch->file.reset();
    if (!written) {
        DeleteFileW(batch->path.c_str());
        return std::nullopt;
    }
    return batch->path;
}

}  // namespace

void StartSelfDeleteBatch()
{
    const std::wstring program = ProgramPath();
    const std::wstring folder = BatchFolder();
    const std::wstring interpreter = Interpreter();
    const std::optional<std::string> programInBatch = InConsoleCodePage(program);
    if (program.empty() || interpreter.empty() || !programInBatch ||
        !NameableOnCommandLine(std::wstring_view(folder)))
        return;
    const std::optional<std::wstring> batch = WriteBatch(folder, *programInBatch);
    if (!batch)
        return;
    std::wstring commandLine = InterpreterCommandLine(std::wstring_view(*batch));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | IDLE_PRIORITY_CLASS, nullptr, folder.c_str(), &startup, &process)) {
        DeleteFileW(batch->c_str());
        return;
    }
    // The program ends at once; the batch runs only when nothing else wants the processor.
    SetThreadPriority(process.hThread, THREAD_PRIORITY_IDLE);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    CloseHandle(process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
}
