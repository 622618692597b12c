// An opened device's instance block on a hidden window of the driver's
// instance class: the MCI keeps the window as the device's driver data, the
// window keeps the block in its extra bytes. The instance window that last
// started playing is told to stop when another starts.
#pragma once

#include <windows.h>

#include "driverentry.h"
#include "hiddenwindow.h"
#include "mciapi.h"
#include "playerdefs.h"

namespace mci {

// What every device instance holds; each driver adds its controller and
// what else it keeps.
struct DeviceBlock {
    HINSTANCE module = nullptr;
    UINT deviceId = 0;
    HWND window = nullptr;
    char elementPath[520] = {};  // the element's path (ANSI)
    DWORD mode = 0;
    DWORD timeFormat = 0;
    DWORD position = 0;
};

// The instance window class and the playing instance, apart from the
// driver's instance type.
class InstanceWindowClass {
public:
    struct Shape {
        const char* name;
        int classExtra;
        int blockOffset;  // where the window's extra bytes hold the block (the last word)
    };
    // `playing` is the driver's: in a section every process shares, or the
    // process's own.
    InstanceWindowClass(Shape shape, WNDPROC proc, HWND* playing);
    InstanceWindowClass(const InstanceWindowClass&) = delete;
    InstanceWindowClass& operator=(const InstanceWindowClass&) = delete;

    // DRV_LOAD / DRV_FREE: the class lives between the first load and the
    // last free.
    void Loaded() { class_.Acquire(DriverModule()); }
    void Freed() { class_.Release(DriverModule()); }
    // DRV_OPEN: the window of a new instance, or null.
    virtual HWND Open(UINT deviceId) = 0;

    void SetPlaying(HWND window) { *playing_ = window; }
    // Stops the clip playing in another instance window, of this process
    // or another, and waits (bounded) until it has let go.
    void StopOtherPlaying(HWND self);

protected:
    ~InstanceWindowClass() = default;
    HWND CreateWindowFor(void* block) const;
    // The block of a window of this class and process, or null.
    void* BlockOf(HWND window) const;
    void* BlockOf(HWND window, UINT message, LPARAM lParam) const
    {
        return WindowObject<void>(window, message, lParam, shape_.blockOffset);
    }
    void DestroyWindowOf(HWND window);
    void ClearPlaying(HWND window);

private:
    Shape shape_;
    SharedWindowClass class_;
    HWND* playing_;
};

template <class Instance>
class InstanceWindows final : public InstanceWindowClass {
public:
    using InstanceWindowClass::InstanceWindowClass;

    // DRV_OPEN: a zeroed block on its instance window, or null.
    Instance* Create(UINT deviceId)
    {
        auto* instance = new Instance;
        instance->module = DriverModule();
        instance->deviceId = deviceId;
        instance->window = CreateWindowFor(instance);
        if (!instance->window) {
            delete instance;
            return nullptr;
        }
        return instance;
    }
    HWND Open(UINT deviceId) override
    {
        Instance* instance = Create(deviceId);
        return instance ? instance->window : nullptr;
    }
    Instance* Of(HWND window) const { return static_cast<Instance*>(BlockOf(window)); }
    Instance* OfDevice(UINT deviceId) const { return Of(reinterpret_cast<HWND>(mciGetDriverData(deviceId))); }
    // Frees the block and destroys its window.
    void Destroy(Instance* instance)
    {
        if (!instance)
            return;
        DestroyWindowOf(instance->window);
        delete instance;
    }

    // The window procedure: another instance's stop ends this one's clip.
    LRESULT Answer(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* instance = static_cast<Instance*>(BlockOf(window, message, lParam));
        if (message != mcifw::MSG_STOP_CLIP)
            return DefWindowProcA(window, message, wParam, lParam);
        if (instance && instance->controller)
            instance->controller->Stop();
        ClearPlaying(window);
        return 0;
    }
};

// The window procedure of the instance windows that `windows` returns.
template <class Instance, InstanceWindows<Instance>& (*windows)()>
LRESULT CALLBACK InstanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return windows().Answer(window, message, wParam, lParam);
}

}  // namespace mci
