// Shows a URL in the user's web browser by a DDE request on "WWW_OpenURL",
// starting the browser registered for ".htm" when it is not running.
#pragma once

#include <windows.h>
#include <ddeml.h>

#include <optional>
#include <string>
#include <vector>

#include "browserrequest.h"

// The browser registered for ".htm"; empty when there is none.
mcistream::BrowserCommand FindDefaultBrowser();
// Its DDE service name, "Corvanta" when none can be told.
std::string GetBrowserServiceName();

class DdeClient {
public:
    DdeClient() = default;
    ~DdeClient();
    DdeClient(const DdeClient&) = delete;
    DdeClient& operator=(const DdeClient&) = delete;

    bool Initialise();
    // Starts `commandLine` when the first connect fails, then tries once more.
    HCONV Connect(const std::string& service, const std::string& topic, const std::string& commandLine);
    HCONV Find(const std::string& service, const std::string& topic) const;
    std::optional<std::vector<BYTE>> Request(HCONV conversation, const std::string& item, UINT type);
    void DisconnectAll();
    // The last connect had to start a browser, and none could be started.
    bool StartFailed() const { return startFailed_; }

private:
    struct Conversation {
        HCONV handle;
        std::string service;
        std::string topic;
    };
    DWORD instance_ = 0;
    std::vector<Conversation> conversations_;
    bool startFailed_ = false;
};

class BrowserOpener {
public:
    BrowserOpener(std::string service, std::string commandLine)
        : service_(std::move(service)), commandLine_(std::move(commandLine))
    {
    }
    std::optional<std::vector<BYTE>> Request(const std::string& topic, const std::string& item, UINT type);
    // The last request had to start a browser, and none could be started.
    bool StartFailed() const { return startFailed_; }

private:
    std::string service_;
    std::string commandLine_;
    bool startFailed_ = false;
};

enum class BrowserAnswer {
    Answered,
    None,        // no answer; a browser just started may still come up
    NotStarted,  // none answered, and none could be started
};

// A URL holding a quote is refused. Without `mayStartBrowser` a browser
// that is not running is only asked, not started.
BrowserAnswer AskBrowserToOpen(const char* url, int mode, bool mayStartBrowser);
// True when the browser answered.
bool OpenUrlInBrowser(const char* url, int mode, bool mayStartBrowser = true);
