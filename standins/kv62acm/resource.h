// Resource ids of the speech-codec stand-in, shared by its resource script and code.
#pragma once

#define IDS_SHORT_NAME 1
#define IDS_LONG_NAME 2
#define IDS_FEATURES 5
#define IDS_FORMAT_TAG 20
