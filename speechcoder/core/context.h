// What a context opened by KV62_CodecOpen holds: encoder and decoder state
// apart, so that encode and decode calls may interleave.
#pragma once

#include "decoder.h"
#include "encoder.h"

struct KV62Context {
    kv62::Encoder encoder;
    kv62::Decoder decoder;
    kv62::DtmfGenerator dtmf;
};
