// The settings store over the WIN.INI section "mcistream".
#pragma once

#include "settingsstore.h"

class ProfileSettings : public mcistream::SettingsStore {
public:
    std::string text(std::string_view key, std::string_view fallback, std::size_t capacity = 256) const override;
    long integer(std::string_view key, long fallback) const override;
    void write(std::string_view key, std::string_view value) override;
};
