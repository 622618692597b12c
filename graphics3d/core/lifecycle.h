// Start-up and release of the library's modules.
#pragma once

bool _qdIsInitialised();
