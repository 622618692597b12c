// Stereo cameras: a main camera and two eyes that draw into its raster.
#pragma once

// Destroys every stereo camera's record and the registry (library release;
// the cameras themselves go with the camera module).
void _qdReleaseStereoCameras();
