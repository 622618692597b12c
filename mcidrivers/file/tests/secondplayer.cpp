// A second MCI client in a process of its own for the driver's tests: plays
// the file it is given through the string interface to its end.
//   mcipack32_second_player FILE.tqa
#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "mcipack32.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string open = std::string("open \"") + argv[1] + "\" type " MCIPACK32_DEVICE_TYPE " alias second";
    if (mciSendStringA(open.c_str(), nullptr, 0, nullptr) != 0)
        return 3;
    const MCIERROR played = mciSendStringA("play second wait", nullptr, 0, nullptr);
    mciSendStringA("close second", nullptr, 0, nullptr);
    return played == 0 ? 0 : 4;
}
