// Random sequences of library calls checked against a small model of what
// must exist and where: clumps and their hierarchies, scenes, cameras and
// stereo cameras, rasters, lights and user-draws, materials on polygons,
// textures and their dictionaries, and every clump's LTM; renders, picks and
// walks whose callbacks destroy, move, duplicate, create, place and pop
// dictionaries; allocations that fail.
// The same generator runs from a seed (the tests) and from a fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace callmodel {

// Where the generator's choices come from.
class Choices {
public:
    virtual ~Choices() = default;
    // A number below `bound` (at least 1).
    virtual unsigned below(unsigned bound) = 0;
    // No choices left: the sequence ends.
    virtual bool exhausted() const = 0;
};

// A seeded generator of its own (the same numbers on every platform).
class SeededChoices final : public Choices {
public:
    explicit SeededChoices(std::uint64_t seed) : state_(seed) {}
    unsigned below(unsigned bound) override;
    bool exhausted() const override { return false; }

private:
    std::uint64_t state_;
};

// Two bytes of a fuzz input per choice.
class InputChoices final : public Choices {
public:
    InputChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned below(unsigned bound) override;
    bool exhausted() const override { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct Outcome {
    long steps = 0;       // calls made at the top level
    long ltmChecks = 0;   // clump LTMs compared with the model's
    std::string failure;  // the first check that did not hold; empty when all held
    std::string recent;   // the calls that led to it, oldest first
};

// Starts the library on the recording device with memory functions that
// fail on demand, makes up to `steps` calls checked one by one, and releases
// the library (all its memory must come back).
Outcome run(Choices& choices, long steps);

}  // namespace callmodel
