// The Program Manager group, removed by an execute transaction on the shell's
// DDE service.
#include "shell.h"

#include <cstring>

#include "uninstallnames.h"

using namespace ambiounins;

// Connects to the shell as a DDE client, sends one execute command and waits for the answer. The
// service name serves as the topic too. A failed connection is not handled apart: the transaction
// then fails on the null conversation and shows the message.
static_assert(sizeof(void*) != 4 || sizeof(CONVCONTEXT) == 36, "conversation context of the 32-bit system");

HDDEDATA CALLBACK DdeClientCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) { return nullptr; }

int DeleteProgramGroupByDde()
{
    DWORD instance = 0;
    if (DdeInitializeA(&instance, DdeClientCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR)
        return 0;
    HSZ service = DdeCreateStringHandleA(instance, kDdeService, CP_WINANSI);
    CONVCONTEXT context{};
    context.cb = sizeof context;
    HCONV conversation = DdeConnect(instance, service, service, &context);
    const auto* command = reinterpret_cast<const BYTE*>(kDeleteGroupCommand);
    // The command goes over as text with its terminating null, hence the + 1.
    HDDEDATA data = DdeCreateDataHandle(instance, const_cast<BYTE*>(command),
                                        static_cast<DWORD>(std::strlen(kDeleteGroupCommand) + 1), 0, nullptr,
                                        CF_TEXT, 0);
    DWORD result = 0;
    // The size of -1 marks the first argument as a data handle rather than a pointer to bytes.
    // With a timeout given the call is synchronous, so the callback has no result to receive.
    if (!DdeClientTransaction(reinterpret_cast<BYTE*>(data), static_cast<DWORD>(-1), conversation, nullptr, 0,
                              XTYP_EXECUTE, kDdeTimeoutMs, &result))
        MessageBoxA(nullptr, kDdeFailedText, kDdeFailedCaption, MB_OK);
    if (conversation)
        DdeDisconnect(conversation);
    if (service)
        DdeFreeStringHandle(instance, service);
    // Frees the data handle too when no transaction took it.
    DdeUninitialize(instance);
    return 1;
}
