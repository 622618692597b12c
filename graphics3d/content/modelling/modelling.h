// The shape builder's state: one parse context per level of shape reading
// (the base one lives from initialisation to release), and in each the open
// clump blocks, whose parts are merged into one clump when the block ends.
#pragma once

#include <cstdint>

#include "maths/matrix.h"
#include "qddevice.h"

struct QdPrototype {
    char* name;     // a heap copy
    QdClump* clump; // NULL until its definition ends
    QdPrototype* next;
};

struct QdCreationContext {
    QdMatrix transform;      // the CTM at the block's start (identity when fresh)
    QdMatrix jointTransform; // the joint top at the block's start
    std::int32_t savedCTMDepth, savedJointDepth, savedMaterialDepth; // -1: not saved
    QdClump** parts; // part 0 takes vertices and polygons; included clumps follow
    std::int32_t capacity;
    std::int32_t lastPart; // -1: none
    QdCreationContext* outer;
    QdCreationContext* nextInList; // always NULL
};

// A setting's value when its context was made and when its model began
// (0: not saved).
struct QdSavedSetting {
    std::int32_t atCreation;
    std::int32_t atModelBegin;
};
inline constexpr int kQdSavedSettings = 6;

struct QdParseContext {
    std::int32_t modelOpen;
    std::int32_t protoOpen;
    std::int32_t savedCTMDepth, savedJointDepth, savedMaterialDepth; // at QdModelBegin, -1: none
    QdPrototype* prototypes; // newest first
    QdCreationContext* outerClumpContext;
    QdCreationContext* clumpContext; // innermost open block, NULL: no clump being built
    QdClump* finishedClump;          // handed back when reading ends
    std::int32_t lineNumber;         // commands read (-1 in the base context)
    QdSavedSetting settings[kQdSavedSettings];
    std::int32_t averageReflectances;
    QdParseContext* previous;
    QdParseContext* next;
};

// Parse contexts. The current one is the last of the list.
QdParseContext* _qdCurrentParseContext();
int _qdCountParseContexts();
// A new current context after the old one (settings captured, no model, no
// blocks, lineNumber 0); NULL with error 3.
QdParseContext* _qdPushParseContext();
// Unlinks the current context (never the base one), unwinds it and returns
// its record; the unwind's result (0 when it failed or only the base is left).
int _qdPopParseContext();
// Frees every open block (innermost first), the prototypes, the finished
// clump and the model's stack pushes, and restores the settings captured at
// the context's creation. 1, or 0 when a part could not be destroyed.
int _qdUnwindParseContext(QdParseContext* context);
// Closes every model, block and prototype of every context, as QdModelEnd
// would, and destroys the finished clumps: their clumps are about to go with
// the default scene. The contexts and the settings they scope stay.
int _qdCloseEveryModel();
// Any parse context with a block open.
bool _qdAnyClumpBlockOpen();
// Clears the clump-building flag once no block of any context is open.
void _qdSettleClumpBuildingFlag();

// The six settings a model and a shape read scope.
void _qdCaptureSettings(QdSavedSetting* settings, bool atModelBegin);
void _qdRestoreSettings(QdSavedSetting* settings, bool atModelBegin);

// Records from their named free lists (error 3 when exhausted).
QdCreationContext* _qdNewCreationContext();
void _qdReturnCreationContext(QdCreationContext* context);
QdPrototype* _qdNewPrototype();
void _qdReturnPrototype(QdPrototype* prototype);

QdMatrixStack* _qdJointStack();

// Clump blocks.
// Part 0 of the innermost open block; NULL with error 39.
QdClump* _qdBuildPart();
// Appends a clump to the innermost block's parts; on failure (error 39 or 3)
// the clump is destroyed.
bool _qdAppendClumpPart(QdClump* clump);
// Places a clump hierarchy by the CTM (every polygon given the current
// material when `geometryOnly`) and appends it as by _qdAppendClumpPart: what
// QdInclude does with its copy, and a shape read inside a script with its clump.
bool _qdIncludeClumpPart(QdClump* clump, bool geometryOnly);
// Merges the innermost block into one clump, closes the block and hangs the
// clump under the enclosing block, if any; NULL on failure.
QdClump* _qdFinishCreationContext();
int _qdFreeCreationContext(QdCreationContext* context);
// The whole end of a block: finishing, and for the outermost block of the
// outermost read, attaching the deferred polygons of the hierarchy.
QdClump* _qdEndClumpBlock();
// Destroys every prototype of the context.
void _qdDestroyPrototypes(QdParseContext* context);
// Pops the CTM, joint and material stacks down to the saved depths (those >= 0).
void _qdPopStacksTo(int ctmDepth, int jointDepth, int materialDepth);
// The current material made unique and set to the defaults (user data kept).
bool _qdResetCurrentMaterial();

bool _qdInitializeBuilderModule();
void _qdReleaseBuilderModule();
