// QdErrorState: the first error raised stays pending until QdGetError reads it.
#include "errorstate.h"

namespace {

// Both setters go through raise, which fills the two codes together; a nonzero publicCode alone
// marks an error as pending.
struct QdErrorState {
    int publicCode;
    int internalCode;
};

QdErrorState errorState{};

int publicValue(int code) { return code > kQdMaxPublicError ? kQdMaxPublicError : code; }

void raise(int code)
{
    // Code 0 means no error and cannot become pending.
    if (code == 0 || errorState.publicCode != 0)
        return;
    errorState.internalCode = code;
    errorState.publicCode = publicValue(code);
}

}  // namespace

extern "C" {

int _qdSetError(int code, ...)
{
    raise(code);
    return code;
}

int _qdRestoreError(int code)
{
    raise(code);
    return publicValue(code);
}

int _qdPeekError() { return errorState.publicCode; }

int QDAPI QdGetError()
{
    const int code = errorState.publicCode;
    errorState.publicCode = 0;
    return code;
}

// Survives QdGetError and is not capped: a raised 120 reads as 98 there and 120 here.
int QDAPI QdGetInternalError() { return errorState.internalCode; }

int QDAPI QdSetUserError() { return _qdSetError(QD_ERR_USER); }

}  // extern "C"
