// The main object, streaming emitters and the streaming listener through
// COM: records, result codes, formats, blocks, orientation and what is heard.
#include <gtest/gtest.h>

#include "comclient.h"
#include "stallcodec.h"

#include <msacm.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>

#include "pinnedcpu.h"
#include "spatialfilters.h"

using namespace ambiotest;

namespace {

// Gives each test a registered library and a main object of its own, so a listener or an
// environment set in one test is not seen by the next.
class Objects : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSetting("True 3D", 0u);  // the pan law is heard without a crosstalk stage
        // A fatal failure inside MakeMain only returns from MakeMain. The macro turns it into a
        // failure of SetUp, and the test body is then skipped instead of running with a null main.
        ASSERT_NO_FATAL_FAILURE(MakeMain(main));
    }
    // The description keeps a pointer to the format, not a copy, so the format passed in must be a
    // variable that outlives the create call.
    AmbioStreamingEmitterDesc EmitterDesc(const WAVEFORMATEX& format, std::uint32_t mode = AMBIO_BUFFERMODE_QUEUE)
    {
        AmbioStreamingEmitterDesc d{};
        d.cbSize = sizeof d;
        d.bufferMode = mode;
        d.format = AsFormat(format);
        d.userData = 77;
        return d;
    }
    // Renders one block into a single region. The block is taken as 16-bit samples, so the
    // listener must have a 16-bit format and blockBytes must be the size MakeListener returned.
    std::vector<std::int16_t> Render(IAmbioStreamingListener* listener, DWORD blockBytes)
    {
        // The filler is far from silence, so samples the listener failed to write would show up in
        // what a test compares or measures.
        std::vector<std::int16_t> pcm(blockBytes / 2, 0x5555);
        EXPECT_EQ(listener->RequestBuffer(pcm.data(), nullptr, 0), S_OK);
        return pcm;
    }

    // Declared before main because members are destroyed in reverse: main gives its reference back
    // while the library is still registered and COM is still initialised.
    Client client;
    Ptr<IAmbio20> main;
};

// The RMS of one ear, channel 0 for the left and 1 for the right. The step of two and the division
// by half the size both assume interleaved stereo, and the block must not be empty.
double Rms(const std::vector<std::int16_t>& pcm, int channel)
{
    double sum = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < pcm.size(); i += 2)
        sum += static_cast<double>(pcm[i]) * pcm[i];
    return std::sqrt(sum / (pcm.size() / 2));
}

// How far a ratio of two ears' RMS may be from the pan law's on the pinned
// numeric path. The float path is within 0.02 of it (9.991 for 10 at the
// side). On the 16-bit path each sample is further off the float product by
// up to two units (the Q15 product truncated to an even value) plus the
// gain's own truncation to Q15 (1/32767 of the source's full scale): an
// ear's RMS moves by at most that much, the ratio by the sum of the two
// relative errors.
double RatioTolerance(double ratio, double rmsA, double rmsB)
{
    constexpr double kFloatPath = 0.02;
    if (ambio::pinned::CurrentInfo().kvq == 0)
        return kFloatPath;
    constexpr double kSourceRms = 10000 / std::numbers::sqrt2;  // the sine the test submits
    constexpr double kPerSample = 2.0 + kSourceRms / 32767;
    // With a source RMS of about 7071, kPerSample is about 2.216. A ratio of 10 between ears of
    // RMS 5000 and 500 then allows 0.02 + 10 * (2.216 / 500 + 2.216 / 5000), about 0.069. Quieter
    // ears widen the tolerance, since the same error in units weighs more on them.
    return kFloatPath + ratio * (kPerSample / rmsA + kPerSample / rmsB);
}

// Checks the COM identity of the main object, then that the environment and reverb set through one
// interface are read back through the other.
TEST_F(Objects, MainObjectInterfacesAndIdentity)
{
    Ptr<IAmbioEnvironment> env;
    ASSERT_EQ(main->QueryInterface(IID_IAmbioEnvironment, env.outVoid()), S_OK);
    // COM identifies an object by its IUnknown pointer: asked through either interface, the object
    // must give the same one.
    Ptr<IUnknown> a, b;
    ASSERT_EQ(main->QueryInterface(IID_IUnknown, a.outVoid()), S_OK);
    ASSERT_EQ(env->QueryInterface(IID_IUnknown, b.outVoid()), S_OK);
    EXPECT_EQ(a.get(), b.get());
    // Starts non-null so that the check below proves the failed query cleared it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(main->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    AmbioEnvironment record{};  // size 0: filled all the same
    record.cbSize = 0;
    AmbioEnvironment set{sizeof set, AMBIO_ENV_SETHANDEDNESS, 1, 0.0f, 0};
    EXPECT_EQ(env->SetEnvironment(&set), S_OK);
    EXPECT_EQ(main->GetEnvironment(&record), S_OK);
    EXPECT_EQ(record.rightHanded, 1u);
    // Only the flags differ from the record accepted above, so the refusal is about them.
    set.flags = 8;
    EXPECT_EQ(env->SetEnvironment(&set), E_INVALIDARG);
    // The two values bracket the limit of the decay time: 3.01 is refused, while 3.0 is accepted
    // and read back unchanged.
    AmbioReverbModel reverb{sizeof reverb, 1, 3.01f, 0.1f};
    EXPECT_EQ(env->SetReverb(&reverb), E_INVALIDARG);
    reverb.decayTime = 3.0f;
    EXPECT_EQ(env->SetReverb(&reverb), S_OK);
    AmbioReverbModel back{sizeof back, 0, 0, 0};
    EXPECT_EQ(main->GetReverb(&back), S_OK);
    EXPECT_EQ(back.decayTime, 3.0f);
}

// Each create method must refuse a record whose size is not the one this build uses, and the
// emitter's other fields are checked one at a time.
TEST_F(Objects, CreateMethodsCheckTheirRecordsAgainstThisBuildsSizes)
{
    const WAVEFORMATEX format = Pcm(22050, 1, 16);
    AmbioStreamingEmitterDesc d = EmitterDesc(format);
    Ptr<IAmbioStreamingEmitter> emitter;
    // Each case spoils one field of a copy of d. As d itself is accepted further down, each
    // refusal can be put down to that one field.
    struct Case {
        const char* what;
        void (*change)(AmbioStreamingEmitterDesc&);
    } cases[] = {
        {"32-bit size", [](AmbioStreamingEmitterDesc& x) { x.cbSize = 20; }},
        {"flags 16", [](AmbioStreamingEmitterDesc& x) { x.flags = 16; }},
        {"buffer mode 2", [](AmbioStreamingEmitterDesc& x) { x.bufferMode = 2; }},
        {"no format", [](AmbioStreamingEmitterDesc& x) { x.format = nullptr; }},
    };
    for (const Case& c : cases) {
        AmbioStreamingEmitterDesc bad = d;
        c.change(bad);
        // A refused create must also clear the caller's pointer, which a null starting value could
        // not show.
        IAmbioStreamingEmitter* out = reinterpret_cast<IAmbioStreamingEmitter*>(1);
        EXPECT_EQ(main->CreateStreamingEmitter(&bad, &out, nullptr), E_INVALIDARG) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    EXPECT_EQ(main->CreateStreamingEmitter(nullptr, emitter.out(), nullptr), E_INVALIDARG);
    EXPECT_EQ(main->CreateStreamingEmitter(&d, nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), S_OK);
    UINT_PTR user = 0;
    EXPECT_EQ(emitter->GetUserData(&user), S_OK);
    EXPECT_EQ(user, 77u);

    AmbioStreamingListenerDesc l{};
    l.cbSize = 20;
    // The format is filled in, so the refusal comes from the size and not from a missing format.
    l.format = AsFormat(format);
    Ptr<IAmbioStreamingListener> listener;
    EXPECT_EQ(main->CreateStreamingListener(&l, listener.out(), nullptr), E_INVALIDARG);
    AmbioDirectListenerDesc dl{};
    dl.cbSize = 16;
    Ptr<IAmbioDirectListener> direct;
    EXPECT_EQ(main->CreateDirectListener(&dl, direct.out(), nullptr), E_INVALIDARG);
    AmbioCachedEmitterDesc c{};
    c.cbSize = 280;
    std::strcpy(c.fileName, "x.wav");
    Ptr<IAmbioCachedEmitter> cached;
    EXPECT_EQ(main->CreateCachedEmitter(&c, cached.out(), nullptr), E_INVALIDARG);
}

// Formats that would give no frame, no rate or a block too small for a frame are refused with the
// format error, whether they come from the caller or from a codec.
TEST_F(Objects, EmitterFormatsArePlayableOrRefused)
{
    WAVEFORMATEX noBlock = Pcm(22050, 1, 16);
    noBlock.nBlockAlign = 0;
    WAVEFORMATEX noRate = Pcm(22050, 1, 16);
    noRate.nSamplesPerSec = 0;
    // Blocks smaller than a frame: 1, and one byte short of the frame.
    WAVEFORMATEX byteBlock = Pcm(22050, 1, 16);
    byteBlock.nBlockAlign = 1;
    WAVEFORMATEX shortStereo = Pcm(22050, 2, 16);
    // Two 16-bit channels make a 4-byte frame and six 8-bit ones a 6-byte frame, so blocks of 3
    // and 5 bytes are each one short.
    shortStereo.nBlockAlign = 3;
    WAVEFORMATEX shortSix = Pcm(22050, 6, 8);
    shortSix.nBlockAlign = 5;
    // f refers to an element of the braced list, which lives until the loop ends, so the
    // description's pointer holds through the create call.
    for (const WAVEFORMATEX& f : {noBlock, noRate, byteBlock, shortStereo, shortSix}) {
        AmbioStreamingEmitterDesc d = EmitterDesc(f);
        Ptr<IAmbioStreamingEmitter> emitter;
        EXPECT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), AMBIOERR_BADFORMAT);
        EXPECT_FALSE(emitter);
    }
    // What a codec turns the source into is held to the same rule.
    StallCodec codec;
    ASSERT_TRUE(codec.added());
    const WAVEFORMATEX coded = StallCodec::Format();
    // The source format is the same in both rounds. Only the block align the codec suggests for
    // its output changes, and that alone decides between refusal and success.
    for (const WORD align : {WORD{1}, WORD{2}}) {
        codec.SuggestBlockAlign(align);
        AmbioStreamingEmitterDesc d = EmitterDesc(coded);
        Ptr<IAmbioStreamingEmitter> emitter;
        EXPECT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), align == 1 ? AMBIOERR_BADFORMAT : S_OK)
            << "suggested block align " << align;
    }
    // A 16-byte PCM format ending at an inaccessible page is read no further.
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // Two pages are committed and the second is then made inaccessible, so a read past the end of
    // the first faults at once instead of picking up stray bytes.
    auto* pages = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * si.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(pages + si.dwPageSize, si.dwPageSize, PAGE_NOACCESS, &old);
    const WAVEFORMATEX pcm = Pcm(22050, 1, 16);
    // WAVEFORMATEX has 18 bytes and its last two are cbSize. With 16 bytes before the boundary,
    // cbSize lies on the inaccessible page, and reading it for plain PCM would fault. With
    // 4096-byte pages, edge is at offset 4080.
    std::uint8_t* edge = pages + si.dwPageSize - 16;
    std::memcpy(edge, &pcm, 16);
    AmbioStreamingEmitterDesc d = EmitterDesc(pcm);
    d.format = reinterpret_cast<const tWAVEFORMATEX*>(edge);
    Ptr<IAmbioStreamingEmitter> emitter;
    EXPECT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), S_OK);
    // The emitter goes before the pages, so it cannot outlive the memory its format was read from.
    emitter.reset();
    VirtualFree(pages, 0, MEM_RELEASE);
}

// Wider samples and blocks with padding after the frame play the samples
// themselves: each is heard as the same sine in plain 16-bit mono is.
TEST_F(Objects, PaddedAndWideSamplesAreHeardAsTheirSixteenBitSamples)
{
    // 441 frames of period 49 are exactly nine periods, so the repeating buffer joins its own
    // start without a step.
    const std::vector<std::int16_t> sine = Sine(441, 49, 1000);
    // The plain 16-bit layout has to stay first: its output becomes the reference that the others
    // are compared with.
    struct Layout {
        const char* what;
        WORD bits, blockAlign, tag;
    } layouts[] = {
        {"16-bit reference", 16, 2, WAVE_FORMAT_PCM},
        {"16-bit in 4-byte blocks", 16, 4, WAVE_FORMAT_PCM},
        {"16-bit in 3-byte blocks", 16, 3, WAVE_FORMAT_PCM},
        {"24-bit", 24, 3, WAVE_FORMAT_PCM},
        {"32-bit", 32, 4, WAVE_FORMAT_PCM},
        {"24-bit in 4-byte blocks", 24, 4, WAVE_FORMAT_PCM},
    };
    std::vector<std::int16_t> reference;
    for (const Layout& l : layouts) {
        const int sampleBytes = l.bits / 8;
        // The sample's top 16 bits, low bytes and padding full scale.
        std::vector<std::uint8_t> bytes(sine.size() * l.blockAlign, 0xFF);
        for (std::size_t i = 0; i < sine.size(); ++i) {
            std::uint8_t* frame = &bytes[i * l.blockAlign];
            // Samples are little-endian, so the top 16 bits are the last two bytes of the sample.
            // For 24 bits in 4-byte blocks they go to bytes 1 and 2, leaving byte 0 as the low
            // byte and byte 3 as padding, both 0xFF. Code that rounded the low byte in, or played
            // the padding, would differ from the reference.
            std::memcpy(frame + sampleBytes - 2, &sine[i], 2);
        }
        WAVEFORMATEX f = Pcm(22050, 1, l.bits);
        // Overrides the block align from Pcm, since the padded layouts use blocks larger than the
        // sample; the byte rate has to follow it.
        f.nBlockAlign = l.blockAlign;
        f.nAvgBytesPerSec = 22050 * l.blockAlign;
        // A new main object for each layout starts from the same state, gain ramps included, which
        // is what allows the blocks to be compared sample for sample.
        Ptr<IAmbio20> own;
        MakeMain(own);
        Ptr<IAmbioStreamingListener> listener;
        const DWORD blockBytes = MakeListener(own.get(), Pcm(22050, 2, 16), 0, listener);
        AmbioStreamingEmitterDesc d = EmitterDesc(f, AMBIO_BUFFERMODE_REPEAT);
        // Position, reverb and Doppler are switched off, so the output depends on how the samples
        // are read and not on the scene.
        d.flags = AMBIO_EMITTER_NONPOSITIONAL | AMBIO_EMITTER_NOREVERB | AMBIO_EMITTER_NODOPPLER;
        Ptr<IAmbioStreamingEmitter> emitter;
        ASSERT_EQ(own->CreateStreamingEmitter(&d, emitter.out(), nullptr), S_OK) << l.what;
        AmbioBufferHeader header{};
        header.cbSize = sizeof header;
        header.bytes = static_cast<std::uint32_t>(bytes.size());
        header.data = bytes.data();
        ASSERT_EQ(emitter->SubmitBuffer(&header), S_OK) << l.what;
        std::vector<std::int16_t> heard;
        // Three blocks of 2560 frames run through the 441-frame buffer more than 17 times, so the
        // wrap to its start is compared as well.
        for (int b = 0; b < 3; ++b) {
            const std::vector<std::int16_t> block = Render(listener.get(), blockBytes);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        const std::int16_t peak = *std::max_element(heard.begin(), heard.end());
        if (reference.empty()) {
            // Without this floor, layouts that all played silence would compare equal and pass.
            ASSERT_GT(peak, 300) << "the reference is heard";
            reference = heard;
            continue;
        }
        EXPECT_EQ(heard, reference) << l.what << ": peak " << peak;
    }
}

// Covers the block size a listener settles on, the limits of the second region, the single
// listener of a main object and the output formats that are refused.
TEST_F(Objects, ListenerFormatsBlocksAndTheOneListenerRule)
{
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    Ptr<IAmbioStreamingListener> listener;
    // 10584 bytes are 2646 frames of 4 bytes, 120 ms at 22050 Hz. The listener settles on 10240
    // bytes, 2560 frames, so a caller has to size its blocks from the returned value and not from
    // its request.
    EXPECT_EQ(MakeListener(main.get(), format, 10584, listener), 10240u);
    AmbioEnvironment env{};
    main->GetEnvironment(&env);
    EXPECT_EQ(env.level3d, 0) << "configured without True 3D";

    AmbioStreamingListenerDesc second{};
    second.cbSize = sizeof second;
    second.format = AsFormat(format);
    Ptr<IAmbioStreamingListener> other;
    EXPECT_EQ(main->CreateStreamingListener(&second, other.out(), nullptr), AMBIOERR_ALLOCATED);
    std::vector<std::uint8_t> block(10240);
    EXPECT_EQ(listener->RequestBuffer(block.data(), nullptr, 0), S_OK) << "the first keeps working";
    // 3 bytes are not a whole number of 4-byte frames, and 10244 bytes in the next call are one
    // frame more than the block holds.
    EXPECT_EQ(listener->RequestBuffer(block.data(), block.data() + 4096, 3), E_INVALIDARG);
    EXPECT_EQ(listener->RequestBuffer(block.data(), block.data() + 4096, 10244), E_INVALIDARG);
    EXPECT_EQ(listener->RequestBuffer(nullptr, nullptr, 0), E_INVALIDARG);
    listener.reset();

    // This main object has had no listener, so the codes below speak of the format and not of a
    // place already taken.
    Ptr<IAmbio20> fresh;
    MakeMain(fresh);
    struct Bad {
        const char* what;
        WAVEFORMATEX f;
    } bad[] = {{"24 bits", Pcm(22050, 2, 24)}, {"7 channels", Pcm(22050, 7, 16)}, {"not PCM", Pcm(22050, 2, 16)}};
    // The other fields stay those of a valid PCM format, so only the tag can be the cause.
    bad[2].f.wFormatTag = WAVE_FORMAT_ADPCM;
    for (const Bad& b : bad) {
        AmbioStreamingListenerDesc d{};
        d.cbSize = sizeof d;
        d.format = AsFormat(b.f);
        Ptr<IAmbioStreamingListener> l;
        EXPECT_EQ(fresh->CreateStreamingListener(&d, l.out(), nullptr), AMBIOERR_BADFORMAT) << b.what;
    }
    Ptr<IAmbioStreamingListener> good;
    // 120 ms of 8000 Hz mono 8-bit are 960 bytes, and the block comes out as 1024. The success
    // also shows that the three refused attempts did not use up the object's one listener.
    EXPECT_EQ(MakeListener(fresh.get(), Pcm(8000, 1, 8), 0, good), 1024u) << "0 bytes: 120 ms";
}

// With no emitter at all, a block must still be written in full, with the silence that belongs to
// its sample size.
TEST_F(Objects, SilenceOnBothSampleSizes)
{
    for (std::uint16_t bits : {8, 16}) {
        Ptr<IAmbio20> m;
        MakeMain(m);
        Ptr<IAmbioStreamingListener> listener;
        const DWORD bytes = MakeListener(m.get(), Pcm(11025, 2, bits), 0, listener);
        // 0x33 is silence in neither format, so a byte left unwritten fails the comparison.
        std::vector<std::uint8_t> block(bytes, 0x33);
        ASSERT_EQ(listener->RequestBuffer(block.data(), nullptr, 0), S_OK);
        // 8-bit PCM is unsigned with its middle at 0x80, while 16-bit PCM is signed and silent at
        // zero.
        for (std::uint8_t b : block)
            ASSERT_EQ(b, bits == 8 ? 0x80 : 0x00);
    }
}

// Checks what the vector setters accept and how values read back, including after the handedness
// is switched, then the value limits of an emitter.
TEST_F(Objects, OrientationAndPositionWithHandedness)
{
    Ptr<IAmbioStreamingListener> listener;
    MakeListener(main.get(), Pcm(22050, 2, 16), 0, listener);
    const AmbioVector3 front{0, 0, 2}, up{0, 1, 0};
    ASSERT_EQ(listener->SetOrientation(&front, &up), S_OK);
    AmbioVector3 f, u;
    ASSERT_EQ(listener->GetOrientation(&f, &u), S_OK);
    // The vectors are not normalised. Front keeps its length of 2, and up comes back as 4, which
    // agrees with up x front = (2, 0, 0) followed by front x (2, 0, 0) = (0, 4, 0).
    EXPECT_EQ(f.z, 2.0f);
    EXPECT_EQ(u.y, 4.0f);
    // An up vector parallel to front leaves the sideways direction undefined. The refusal must
    // also leave the orientation set before in place, as the next read checks.
    const AmbioVector3 parallel{0, 3, 0};
    EXPECT_EQ(listener->SetOrientation(&parallel, &up), AMBIOERR_BADORIENTATION);
    listener->GetOrientation(&f, &u);
    EXPECT_EQ(f.z, 2.0f);
    const AmbioVector3 zero{0, 0, 0};
    EXPECT_EQ(listener->SetOrientation(&zero, &up), AMBIOERR_ZEROVECTOR);

    // After the switch to right-handed coordinates, positions must still read back as the caller
    // gave them: a z of 3 returns as 3 from the listener and from the emitter, with no change of
    // sign.
    AmbioEnvironment rh{sizeof rh, AMBIO_ENV_SETHANDEDNESS, 1, 0.0f, 0};
    main->SetEnvironment(&rh);
    const AmbioVector3 p{1, 2, 3};
    listener->SetPosition(&p);
    AmbioVector3 back;
    listener->GetPosition(&back);
    EXPECT_EQ(back.z, 3.0f);

    const WAVEFORMATEX mono = Pcm(22050, 1, 16);
    AmbioStreamingEmitterDesc d = EmitterDesc(mono);
    Ptr<IAmbioStreamingEmitter> emitter;
    ASSERT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), S_OK);
    emitter->SetPosition(&p);
    emitter->GetPosition(&back);
    EXPECT_EQ(back.z, 3.0f);
    EXPECT_EQ(emitter->SetOrientation(&zero), AMBIOERR_ZEROVECTOR);
    // Just above 4 is refused, while 0.25 is accepted.
    EXPECT_EQ(emitter->SetPitch(4.0001f), E_INVALIDARG);
    EXPECT_EQ(emitter->SetPitch(0.25f), S_OK);
    // None of the values given here is 30, so the maxFront read back below is derived by the
    // emitter; it is ten times the 3 submitted.
    AmbioEmitterModel model{sizeof model, 2, 3, 0, 0, 1};
    EXPECT_EQ(emitter->SetModel(&model), S_OK);
    AmbioEmitterModel read{sizeof read, 0, 0, 0, 0, 0};
    EXPECT_EQ(emitter->GetModel(&read), S_OK);
    EXPECT_EQ(read.maxFront, 30.0f);
    // A size above the record's 24 bytes is refused too: it has to match, not merely be large
    // enough.
    read.cbSize = 24 + 4;
    EXPECT_EQ(emitter->GetModel(&read), E_INVALIDARG);
    EXPECT_EQ(emitter->SetLevelSetting(3), E_INVALIDARG);
}

// Two scenes built alike are rendered side by side, one into a single region and one into two, and
// must give the same bytes.
TEST_F(Objects, TwoRegionsCarryTheSameBlockAsOne)
{
    // A second main object is needed because each allows only one listener.
    Ptr<IAmbio20> other;
    MakeMain(other);
    std::vector<std::int16_t> sine = Sine(50, 50, 8000);
    // Declared before the emitters, as sine is, so the headers and samples still exist when the
    // emitters are released.
    AmbioBufferHeader h1, h2;
    Ptr<IAmbioStreamingEmitter> e1, e2;
    MakeLoopingEmitter(main.get(), 22050, sine, h1, e1);
    MakeLoopingEmitter(other.get(), 22050, sine, h2, e2);
    // Off to one side, so the two channels differ and a swap or shift of channels at the split
    // would show.
    const AmbioVector3 left{-2, 0, 1};
    e1->SetPosition(&left);
    e2->SetPosition(&left);
    Ptr<IAmbioStreamingListener> l1, l2;
    const DWORD bytes = MakeListener(main.get(), Pcm(22050, 2, 16), 0, l1);
    MakeListener(other.get(), Pcm(22050, 2, 16), 0, l2);
    for (int block = 0; block < 3; ++block) {
        std::vector<std::uint8_t> one(bytes), two(bytes);
        ASSERT_EQ(l1->RequestBuffer(one.data(), nullptr, 0), S_OK);
        // The second region starts where the first ends. With a block of 10240 bytes the first
        // takes 6144 and the second 4096, so the vector can be compared as a whole.
        const DWORD second = 4096;
        ASSERT_EQ(l2->RequestBuffer(two.data(), two.data() + (bytes - second), second), S_OK);
        ASSERT_EQ(one, two) << "block " << block;
    }
}

// Places one source at either side and in front, and compares the ratio of the two ears' RMS with
// the one PanGains gives.
TEST_F(Objects, ASineSubmittedToAnEmitterIsHeardWithThePanRatios)
{
    // RatioTolerance has the amplitude of 10000 built in, so the two have to be changed together.
    std::vector<std::int16_t> sine = Sine(50, 50, 10000);
    AmbioBufferHeader header;
    Ptr<IAmbioStreamingEmitter> emitter;
    // Reverb is switched off because its sound would add to both ears and move the ratio away from
    // the pan law.
    MakeLoopingEmitter(main.get(), 22050, sine, header, emitter, AMBIO_EMITTER_NOREVERB);
    Ptr<IAmbioStreamingListener> listener;
    const DWORD bytes = MakeListener(main.get(), Pcm(22050, 2, 16), 0, listener);
    struct Case {
        AmbioVector3 position;
        float azimuth;  // of the source as the listener hears it
    } cases[] = {{{3, 0, 0}, -static_cast<float>(std::numbers::pi / 2)}, {{-3, 0, 0}, static_cast<float>(std::numbers::pi / 2)}, {{0, 0, 3}, 0.0f}};
    for (const Case& c : cases) {
        emitter->SetPosition(&c.position);
        std::vector<std::int16_t> pcm;
        // Each round replaces pcm, so only the third block is measured.
        for (int b = 0; b < 3; ++b)  // past the gain ramps
            pcm = Render(listener.get(), bytes);
        float left, right;
        // These are the expected gains of the two ears; only their ratio is compared, so the
        // overall level does not matter.
        ambio::PanGains(c.azimuth, 0.0f, 0.0f, &left, &right);
        const double heardLeft = Rms(pcm, 0), heardRight = Rms(pcm, 1);
        const double ratio = heardRight / heardLeft;
        EXPECT_NEAR(ratio, right / left, RatioTolerance(ratio, heardLeft, heardRight))
            << c.position.x << ": RMS " << heardLeft << " " << heardRight;
        // Guards the ratio: between two nearly silent ears it would say nothing.
        EXPECT_GT(std::max(heardLeft, heardRight), 300.0);
    }
    AmbioMediaState state{sizeof state, 0, 0, 0, 0, 0};
    ASSERT_EQ(emitter->QueryMediaState(&state), S_OK);
    EXPECT_EQ(state.state, AMBIO_MEDIA_PLAYING);
    EXPECT_GT(state.gain, 0.0f);
    listener.reset();
    ASSERT_EQ(emitter->QueryMediaState(&state), S_OK);
    EXPECT_EQ(state.gain, 0.0f) << "without a listener nothing is heard";
}

// Follows three queued buffers through two blocks, checking which are complete after each, then
// the one-buffer rule of repeat mode.
TEST_F(Objects, QueuedBuffersCompleteInOrderWithTheirEvents)
{
    Ptr<IAmbioStreamingListener> listener;
    const DWORD bytes = MakeListener(main.get(), Pcm(22050, 2, 16), 0, listener);
    const WAVEFORMATEX mono = Pcm(22050, 1, 16);
    AmbioStreamingEmitterDesc d = EmitterDesc(mono);
    Ptr<IAmbioStreamingEmitter> emitter;
    ASSERT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), S_OK);
    std::vector<std::int16_t> data(3 * 1000, 100);
    AmbioBufferHeader headers[3] = {};
    HANDLE events[3];
    for (int i = 0; i < 3; ++i) {
        // Auto-reset events: the zero-time waits below read a signal and take it in one step,
        // without delaying the test.
        events[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        headers[i].cbSize = sizeof headers[i];
        headers[i].bytes = 2000;
        headers[i].data = data.data() + 1000 * i;
        headers[i].completionEvent = events[i];
        ASSERT_EQ(emitter->SubmitBuffer(&headers[i]), S_OK);
    }
    EXPECT_EQ(emitter->SubmitBuffer(&headers[1]), E_INVALIDARG) << "still queued";
    Render(listener.get(), bytes);  // 2560 frames: the first two complete
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);
    // The block's 2560 frames cover 1000 + 1000 + 560, so the third buffer still has 440 frames to
    // play.
    EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_TIMEOUT);
    EXPECT_EQ(headers[0].data, data.data());
    EXPECT_FALSE(headers[1].state & AMBIO_BUFFER_QUEUED);
    EXPECT_TRUE(headers[2].state & AMBIO_BUFFER_QUEUED);
    Render(listener.get(), bytes);  // the third runs dry inside the block
    EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_OBJECT_0);
    EXPECT_EQ(headers[2].data, data.data() + 2000);
    AmbioMediaState state{sizeof state, 0, 0, 0, 0, 0};
    emitter->QueryMediaState(&state);
    // The position counts source frames played. Two blocks rendered 5120 frames, but only the 3000
    // submitted ones count.
    EXPECT_NEAR(state.position, 3000.0f / 22050, 1e-4);
    for (HANDLE e : events)
        CloseHandle(e);

    AmbioStreamingEmitterDesc r = EmitterDesc(mono, AMBIO_BUFFERMODE_REPEAT);
    Ptr<IAmbioStreamingEmitter> repeat;
    ASSERT_EQ(main->CreateStreamingEmitter(&r, repeat.out(), nullptr), S_OK);
    AmbioBufferHeader a{}, b{};
    a.cbSize = b.cbSize = sizeof a;
    a.bytes = b.bytes = 2000;
    a.data = b.data = data.data();
    // In repeat mode the emitter holds one buffer, so the second is refused until Flush has let
    // the first go.
    ASSERT_EQ(repeat->SubmitBuffer(&a), S_OK);
    EXPECT_EQ(repeat->SubmitBuffer(&b), E_FAIL);
    EXPECT_EQ(repeat->Flush(), S_OK);
    EXPECT_EQ(repeat->SubmitBuffer(&b), S_OK);
}

// Follows the header of a converted buffer: submitting swaps in the emitter's PCM, and completion
// puts the caller's pointer and size back.
TEST_F(Objects, CompressedSourcesAreConvertedToTheBytesTheCodecProduced)
{
    // mu-law through the system's converters: 8000 Hz mono, one byte per sample.
    WAVEFORMATEX mulaw{};
    mulaw.wFormatTag = WAVE_FORMAT_MULAW;
    mulaw.nChannels = 1;
    mulaw.nSamplesPerSec = 8000;
    mulaw.nAvgBytesPerSec = 8000;
    mulaw.nBlockAlign = 1;
    mulaw.wBitsPerSample = 8;
    AmbioStreamingEmitterDesc d = EmitterDesc(mulaw);
    Ptr<IAmbioStreamingEmitter> emitter;
    ASSERT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), S_OK);
    Ptr<IAmbioStreamingListener> listener;
    const DWORD bytes = MakeListener(main.get(), Pcm(8000, 1, 16), 0, listener);
    // One byte codes one sample, so these are 800 frames, 0.1 s at 8000 Hz, and become 1600 bytes
    // of 16-bit PCM.
    std::vector<std::uint8_t> coded(800, 0x80);
    AmbioBufferHeader h{};
    h.cbSize = sizeof h;
    h.bytes = 800;
    h.data = coded.data();
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    h.completionEvent = done;
    ASSERT_EQ(emitter->SubmitBuffer(&h), S_OK);
    EXPECT_NE(h.data, coded.data()) << "the emitter holds converted PCM";
    EXPECT_EQ(h.bytes, 1600u);
    // While the buffer is queued, data and bytes describe the conversion, and callerData is where
    // the original pointer can be found.
    EXPECT_EQ(h.callerData, coded.data());
    std::vector<std::uint8_t> block(bytes);
    // One block is longer than the 800 frames, so the buffer completes within this call.
    listener->RequestBuffer(block.data(), nullptr, 0);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    EXPECT_EQ(h.data, coded.data()) << "the caller's buffer comes back";
    EXPECT_EQ(h.bytes, 800u);
    AmbioMediaState state{sizeof state, 0, 0, 0, 0, 0};
    emitter->QueryMediaState(&state);
    EXPECT_NEAR(state.position, 800.0f / 8000, 1e-4) << "as many frames as were coded";
    CloseHandle(done);
}

// IMA ADPCM at 8 kHz mono, converted by the system's codec.
IMAADPCMWAVEFORMAT ImaFormat()
{
    IMAADPCMWAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    f.wfx.nChannels = 1;
    f.wfx.nSamplesPerSec = 8000;
    f.wfx.nBlockAlign = 256;
    f.wfx.wBitsPerSample = 4;
    f.wfx.cbSize = 2;
    // A mono block begins with a 4-byte header that holds one sample. The other 252 bytes hold two
    // 4-bit samples each, so 1 + 504 = 505. The byte rate below follows from it: 8000 * 256 / 505
    // = 4055, rounded down.
    f.wSamplesPerBlock = 505;
    f.wfx.nAvgBytesPerSec = 8000 * 256 / 505;
    return f;
}

// Checks who owns the memory behind a header when nothing was converted, and when the emitter goes
// with converted buffers still queued.
TEST_F(Objects, ConvertingEmittersFreeOnlyTheirOwnCopies)
{
    const IMAADPCMWAVEFORMAT ima = ImaFormat();
    // Only wfx is named, but its cbSize of 2 announces the samples per block that follow it in
    // memory. A copy of wfx alone would lose them, so ima has to stay whole.
    AmbioStreamingEmitterDesc d = EmitterDesc(ima.wfx);
    Ptr<IAmbioStreamingEmitter> emitter;
    ASSERT_EQ(main->CreateStreamingEmitter(&d, emitter.out(), nullptr), S_OK);

    // An empty buffer over a block of the process heap: nothing is converted,
    // so nothing of it is the emitter's to free.
    HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, 0, 64);
    std::memset(block, 0x5A, 64);
    AmbioBufferHeader empty{};
    empty.cbSize = sizeof empty;
    empty.data = block;
    ASSERT_EQ(emitter->SubmitBuffer(&empty), S_OK);
    EXPECT_EQ(emitter->Flush(), S_OK);
    EXPECT_EQ(empty.data, block);
    // Had the emitter taken the pointer for its own copy, Flush could have freed the block, and
    // validation is there to notice.
    EXPECT_TRUE(HeapValidate(heap, 0, block)) << "the caller's block is still its own";
    EXPECT_EQ(HeapSize(heap, 0, block), 64u);
    HeapFree(heap, 0, block);

    // Buffers still queued when the emitter goes come back with the
    // caller's data, not a copy the emitter took with it; they do not complete.
    std::vector<std::uint8_t> coded(2 * 256, 0x11);
    AmbioBufferHeader queued[2] = {};
    // Manual-reset and shared by both headers: a completion of either would leave it signalled, so
    // the single wait at the end covers the two.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 2; ++i) {
        queued[i].cbSize = sizeof queued[i];
        queued[i].data = coded.data() + 256 * i;
        queued[i].bytes = 256;
        queued[i].completionEvent = done;
        ASSERT_EQ(emitter->SubmitBuffer(&queued[i]), S_OK);
        // The pointer has changed, so each header now refers to a converted copy, and the restore
        // checked below is a real one.
        EXPECT_NE(queued[i].data, coded.data() + 256 * i);
    }
    emitter.reset();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(queued[i].data, coded.data() + 256 * i) << i;
        EXPECT_EQ(queued[i].bytes, 256u) << i;
        EXPECT_EQ(queued[i].state & AMBIO_BUFFER_QUEUED, 0u) << i;
    }
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
    CloseHandle(done);
}

// Waits (bounded) until a waiter has taken the auto-reset event's signal;
// the event's state is read without taking it.
bool SignalTaken(HANDLE event, DWORD ms)
{
    // The layout NtQueryEvent fills for information class 0. Waiting on the event instead would
    // consume the very signal being watched for.
    struct EventBasicInformation {
        int type;
        LONG state;
    };
    using QueryEvent = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = Proc<QueryEvent>(GetModuleHandleA("ntdll.dll"), "NtQueryEvent");
    if (!query)
        return false;
    const ULONGLONG end = GetTickCount64() + ms;
    // The state is read before the clock, so even a time of 0 gets one look.
    for (;;) {
        EventBasicInformation info{};
        if (query(event, 0, &info, sizeof info, nullptr) != 0)
            return false;
        if (info.state == 0)
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(10);
    }
}

// The settings watcher wakes for a change while another thread holds the
// library lock (the held codec converting under it) and waits for the lock
// for 11 s, longer than any bounded wait of the last Release, which returns;
// the listener lives on in its watcher and goes when the watcher ends.
TEST_F(Objects, ReleaseWhileTheSettingsWatcherWaitsForTheLock)
{
    // The order of declaration matters: the lock holder refers to the codec, so it has to be
    // destroyed first.
    StallCodec codec;
    ASSERT_TRUE(codec.added());
    LibraryLockHolder lock(codec, main.get());
    Ptr<IAmbioStreamingListener> listener;
    MakeListener(main.get(), Pcm(22050, 2, 16), 0, listener);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(lock.Hold());
    constexpr DWORD kEventQueryState = 0x0001;
    // Opened and not created, so a null handle means that no such event exists yet. Modify access
    // is for SetEvent, and query access for SignalTaken.
    HANDLE changed = OpenEventA(EVENT_MODIFY_STATE | kEventQueryState, FALSE, "AmbioRegChange");
    ASSERT_NE(changed, nullptr);
    SetEvent(changed);
    // Once the watcher has taken the change it goes for the lock: a watcher
    // still asleep at the Release would end on the quit and leave the last
    // reference, and the lock, to the Release.
    const bool woken = SignalTaken(changed, 30000);
    CloseHandle(changed);
    if (!woken) {
        // FAIL returns from the test and listener is destroyed before lock, so without this its
        // last Release would run with the library lock still held.
        lock.LetGo();
        FAIL() << "the watcher did not take the change within 30 s";
    }

    // detach hands the one reference over to the helper; otherwise the Ptr would release it a
    // second time at the end of the test.
    const HeldRelease release = ReleaseWhileLockHeld(listener.detach(), lock, 11000);  // the watcher held for 11 s
    EXPECT_TRUE(release.returnedWhileHeld) << "Release waited for the library lock";
    EXPECT_TRUE(release.ended);
    // The listener goes only after Release has already returned, so its place is waited for and
    // not checked at once.
    EXPECT_TRUE(ListenerSlotFreed(main.get(), 30000)) << "the watcher destroyed the listener when it ended";
}

}  // namespace
