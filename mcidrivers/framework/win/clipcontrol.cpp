// The controllers' holds (see clipcontrol.h).
#include "clipcontrol.h"

namespace mci {

ClipControl::Hold::~Hold()
{
    if (!c_ || --c_->holds_ != 0 || !c_->closed_)
        return;
    // Once: the destructor's own waits take holds too.
    c_->closed_ = false;
    delete c_;
}

void ClipControl::Destroy(ClipControl* c)
{
    if (!c)
        return;
    if (c->holds_ == 0) {
        delete c;
        return;
    }
    if (c->closed_)
        return;
    c->closed_ = true;
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&ClipControl::Destroy), &self);
    c->Stop();
}

}  // namespace mci
