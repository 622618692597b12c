// Stereo cameras: a main camera and two eyes that draw into its raster.
#pragma once

struct QdCamera;

// Destroys every stereo camera's record and the registry (device stop and
// library release; the cameras themselves go with the camera module), each
// eye given its own record back first.
void _qdReleaseStereoCameras();
// A camera the client destroys itself: an eye gets its own record back
// first (after an update it holds the main camera's z raster) and leaves its
// stereo camera; a main camera takes its stereo camera and eyes with it.
void _qdForgetStereoCamera(QdCamera* camera);
