// Axis alignment: an aligned clump's LTM faces the camera for the length of
// one operation (a draw, a pick, a measurement) and is put back afterwards.
#pragma once

#include "qddevice.h"

inline constexpr int kQdAlignNone = 1;
inline constexpr int kQdAlignZAboutX = 2;
inline constexpr int kQdAlignZAboutY = 3;
inline constexpr int kQdAlignXYZ = 4;

// The LTM kept in a slot of the caller's and put back from it.
void _qdSaveClumpLTM(const QdClump* clump, QdMatrix* slot);
void _qdRestoreClumpLTM(QdClump* clump, const QdMatrix* slot);
// Turns the LTM's axes towards the camera; NULL with error 1 or 50.
QdClump* _qdAlignClumpToCamera(QdClump* clump, const QdCamera* camera);

// One aligned operation: the LTM is saved here, on the stack of whoever runs
// the operation, so that an operation nested inside it (an immediate-mode
// callback drawing another aligned clump) keeps its own copy.
class QdAlignedLTM {
public:
    QdAlignedLTM(QdClump* clump, const QdCamera* camera);
    ~QdAlignedLTM();
    QdAlignedLTM(const QdAlignedLTM&) = delete;
    QdAlignedLTM& operator=(const QdAlignedLTM&) = delete;

private:
    QdClump* clump_;
    QdMatrix saved_;
    bool aligned_ = false;
};
