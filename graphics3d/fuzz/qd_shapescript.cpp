// Shape scripts of outside text: the tokenizer, every command's arguments,
// the nesting limits and the unwinding of a read that failed, through the
// same bounded reader the library reads shape files with.
#include <cstddef>
#include <cstdint>

#include "nativedevice.h"
#include "qdlib.h"
#include "shapescript/scriptinterpreter.h"
#include "shapescript/scriptsource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        qddl::registerNativeRecorder();
        QdInitialize(nullptr);
        return QdOpenDisplayDevice("QDDLRecord", "depth=24;texture=64,64") != nullptr;
    }();
    if (!ready)
        return 0;
    QdMemoryScriptSource source(data, size);
    if (QdClump* clump = _qdRunShapeScript(source))
        QdDestroyClump(clump);
    QdGetError();
    return 0;
}
