// Stereo cameras: a main camera and two eyes that draw into its raster.
#pragma once

// Destroys every stereo camera's record and the registry (device stop and
// library release; the cameras themselves go with the camera module), each
// eye given its own record back first.
void _qdReleaseStereoCameras();
