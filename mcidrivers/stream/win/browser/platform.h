// The running platform's code, which picks a metafile's platform section.
#pragma once

int DetectPlatform();
