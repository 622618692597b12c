// The browser opener and its DDE client (see browseropener.h).
#include "browseropener.h"

#include "waitlimits.h"

namespace {

// The default value of a key under HKEY_CLASSES_ROOT. A missing key and a value that does not fit
// in 512 bytes both give an empty string.
std::string ClassesRootDefault(const std::string& subkey)
{
    char value[512] = {};
    LONG size = sizeof value;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, subkey.c_str(), value, &size) != ERROR_SUCCESS)
        return {};
    // Registry strings need not be stored with a terminating null, so one is forced.
    value[sizeof value - 1] = 0;
    return value;
}

// DDEML requires a callback even of a pure client; null answers whatever it is called for.
HDDEDATA CALLBACK AnswerNothing(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) { return nullptr; }

// Owns one DDE string handle for the length of a call. Must be gone before its instance is
// uninitialised.
class StringHandle {
public:
    StringHandle(DWORD instance, const std::string& text)
        : instance_(instance), handle_(DdeCreateStringHandleA(instance, text.c_str(), CP_WINANSI))
    {
    }
    ~StringHandle()
    {
        if (handle_)
            DdeFreeStringHandle(instance_, handle_);
    }
    HSZ get() const { return handle_; }

private:
    DWORD instance_;
    HSZ handle_;
};

}  // namespace

mcistream::BrowserCommand FindDefaultBrowser()
{
    // Two steps: ".htm" names a file type, and that type's key holds the open command. Without a
    // type the second lookup is skipped.
    const std::string type = ClassesRootDefault(".htm");
    if (type.empty())
        return {};
    return mcistream::parseBrowserCommand(ClassesRootDefault(type + "\\shell\\open\\command"));
}

std::string GetBrowserServiceName()
{
    const std::string name = FindDefaultBrowser().serviceName;
    return name.empty() ? mcistream::kFallbackService : name;
}

DdeClient::~DdeClient()
{
    // The conversations belong to the instance, so they end before it does. A zero instance was
    // never initialised.
    DisconnectAll();
    if (instance_)
        DdeUninitialize(instance_);
}

bool DdeClient::Initialise()
{
    // Must succeed before any other call, as they pass instance_ on.
    return DdeInitializeA(&instance_, AnswerNothing, APPCMD_CLIENTONLY, 0) == DMLERR_NO_ERROR;
}

HCONV DdeClient::Connect(const std::string& service, const std::string& topic, const std::string& commandLine)
{
    const StringHandle s(instance_, service);
    const StringHandle t(instance_, topic);
    HCONV conversation = DdeConnect(instance_, s.get(), t.get(), nullptr);
    // Reset on each call, so StartFailed tells of the latest attempt. An empty command line means
    // that nothing may be started.
    startFailed_ = false;
    if (!conversation && !commandLine.empty()) {
        // The program path is quoted, so a path with blanks starts that
        // program and no other.
        startFailed_ = WinExec(commandLine.c_str(), SW_SHOWNORMAL) < 32;
        // One more try, made even if the start failed. WinExec returns once the new program waits
        // for input or a time limit passes.
        conversation = DdeConnect(instance_, s.get(), t.get(), nullptr);
    }
    if (conversation)
        conversations_.push_back({conversation, service, topic});
    return conversation;
}

HCONV DdeClient::Find(const std::string& service, const std::string& topic) const
{
    for (const Conversation& c : conversations_)
        if (c.service == service && c.topic == topic)
            return c.handle;
    return nullptr;
}

std::optional<std::vector<BYTE>> DdeClient::Request(HCONV conversation, const std::string& item, UINT type)
{
    const StringHandle i(instance_, item);
    DWORD result = 0;
    HDDEDATA data =
        DdeClientTransaction(nullptr, 0, conversation, i.get(), CF_TEXT, type, waitlimit::kBrowserRequestMs, &result);
    // No value means the transaction failed or timed out; an empty vector can still be a success.
    if (!data)
        return std::nullopt;
    std::vector<BYTE> copy;
    // Only a request returns a data handle, which the client must free. For other types the result
    // is merely nonzero. The first DdeGetData call, without a buffer, returns the size.
    if (type == XTYP_REQUEST) {
        copy.resize(DdeGetData(data, nullptr, 0, 0));
        DdeGetData(data, copy.data(), static_cast<DWORD>(copy.size()), 0);
        DdeFreeDataHandle(data);
    }
    return copy;
}

void DdeClient::DisconnectAll()
{
    for (const Conversation& c : conversations_)
        DdeDisconnect(c.handle);
    // Emptied so that a second call, such as the destructor's, does not disconnect twice.
    conversations_.clear();
}

std::optional<std::vector<BYTE>> BrowserOpener::Request(const std::string& topic, const std::string& item, UINT type)
{
    DdeClient client;
    if (!client.Initialise())
        return std::nullopt;
    HCONV conversation = client.Connect(service_, topic, commandLine_);
    // Saved before the client goes out of scope, which ends the conversation on every return.
    startFailed_ = client.StartFailed();
    if (!conversation)
        return std::nullopt;
    return client.Request(conversation, item, type);
}

BrowserAnswer AskBrowserToOpen(const char* url, int mode, bool mayStartBrowser)
{
    const auto item = mcistream::buildOpenUrlItem(url, mode);
    if (!item)
        return BrowserAnswer::NotStarted;
    const mcistream::BrowserCommand browser = FindDefaultBrowser();
    BrowserOpener opener(browser.serviceName.empty() ? mcistream::kFallbackService : browser.serviceName,
                         mayStartBrowser ? browser.commandLine : std::string());
    if (opener.Request(mcistream::kOpenUrlTopic, *item, XTYP_REQUEST))
        return BrowserAnswer::Answered;
    // With no permission to start one, an absent browser gives None. NotStarted is for a URL that
    // makes no item, a missing command, or a failed start.
    const bool noneToStart = mayStartBrowser && browser.commandLine.empty();
    return noneToStart || opener.StartFailed() ? BrowserAnswer::NotStarted : BrowserAnswer::None;
}

bool OpenUrlInBrowser(const char* url, int mode, bool mayStartBrowser)
{
    return AskBrowserToOpen(url, mode, mayStartBrowser) == BrowserAnswer::Answered;
}
