// Splines: the parameter mapping and basis tables behind QdSplinePoint and
// QdSplineTransform, and the release of the tables.
#pragma once

#include "qdlib.h"

inline constexpr int kQdMinSplinePoints = 4;
inline constexpr int kQdSplineTables = 12;
inline constexpr int kQdSplineTableSteps = 256;

// Where a parameter falls: the segment, the table entry and the fraction
// towards the next entry.
struct QdSplineSample {
    int segment;
    int index;
    float fraction;
};

// Maps t (kind QD_SPLINE_UNIFORM or QD_SPLINE_EASED) onto a spline with
// `controlCount` control points; false with error 16 (kind) or 11 (t not finite).
bool _qdMapSplineParameter(int controlCount, int type, int kind, float t, QdSplineSample* out);
// A basis table's value (32 x the basis function) at the sample; the tables
// exist once a spline has been created.
float _qdSplineBasis(int table, const QdSplineSample& at);

void _qdReleaseSplineModule();
