// Compression of pack's members on worker threads. Workers take members in order, within a
// window of members and a budget of bytes held; the calling thread hands them on in order, so the
// archive's bytes do not depend on the number of workers or on which worker finished first.
#include "member_compressor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

static const unsigned MC_WINDOW_PER_WORKER = 4;        // members taken ahead of the one written next
static const unsigned MC_STOP_POLL_MS = 100;          // how often a wait asks whether to stop
static const uint64_t MC_LARGEST_MEMBER = 0xFFFFFFFFu - 12;  // without zip64, with an encryption header

// One member's place in the run: empty until a worker finished it.
struct MemberSlot {
    bool finished = false;
    std::string error;        // set when the member could not be made
    uint64_t bytesHeld = 0;   // what it was charged against the budget
    PackedMember member;
};

// What the workers and the calling thread share. The workers co-own it and hold copies of the
// inputs and settings: after a stop they may outlive the call. Every field below `lock` is
// guarded by it.
struct CompressionRun {
    std::vector<MemberInput> inputs;
    CompressionSettings settings;
    size_t window = 1;
    std::mutex lock;
    std::condition_variable changed;
    size_t nextToTake = 0;    // the next member a worker may take
    size_t nextToHand = 0;    // members before it were handed on and freed
    uint64_t bytesHeld = 0;   // input and output buffers of members taken and not yet handed on
    bool stopping = false;
    std::vector<MemberSlot> slots;
};

// Bytes a member holds while it is compressed: its contents and room for its deflated form,
// which is the buffer handed on (no copy is made).
static uint64_t bytesHeldFor(uint64_t size)
{
    return 2 * size + 1024;
}

// Sizes bytes to size unless that would take this member's buffers (already holding `held`)
// past the settings' limit, or no memory is to be had. False when it could not.
static bool sizeBuffer(MemberBytes *bytes, uint64_t size, uint64_t held, const CompressionSettings &settings)
{
    if (size > settings.memberMemoryLimit - std::min(held, settings.memberMemoryLimit) || size > SIZE_MAX)
        return false;
    try {
        bytes->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {  // beyond what a vector may hold in this address space
        return false;
    }
    return true;
}

// Reads a whole file of the size it was listed with into bytes. False with *error set.
static bool readWholeMember(const MemberInput &input, const CompressionSettings &settings, MemberBytes *bytes,
                            std::string *error)
{
    if (input.size > MC_LARGEST_MEMBER) {
        *error = input.sourcePath + " is too large for a ZIP archive without zip64";
        return false;
    }
    FILE *file = settings.openFile ? settings.openFile(input.sourcePath, input.identity, error)
                                   : std::fopen(input.sourcePath.c_str(), "rb");
    if (!file) {
        if (!settings.openFile)
            *error = "cannot open " + input.sourcePath + ": " + std::strerror(errno);
        return false;
    }
    bool ok = sizeBuffer(bytes, input.size, 0, settings);
    if (!ok)
        *error = "not enough memory to read " + input.sourcePath + " (" + std::to_string(input.size) + " bytes)";
    if (ok) {
        size_t got = bytes->empty() ? 0 : std::fread(bytes->data(), 1, bytes->size(), file);
        if (std::ferror(file)) {
            *error = "cannot read " + input.sourcePath + ": " + std::strerror(errno);
            ok = false;
        } else if (got != bytes->size() || std::fgetc(file) != EOF) {
            *error = input.sourcePath + " changed while it was being packed";
            ok = false;
        }
    }
    std::fclose(file);
    return ok;
}

// Deflates bytes into out with zlib's level 9 (raw deflate, as pack wrote before); false when
// the result is not smaller than the input or, with *noMemory set, there is no room for it.
static bool deflateWithZlib(const MemberBytes &bytes, const CompressionSettings &settings, MemberBytes *out,
                            bool *noMemory)
{
    size_t room = bytes.size() - 1;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (!sizeBuffer(out, room, bytes.size(), settings) ||
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        *noMemory = true;
        return false;
    }
    // Whole buffers larger than zlib's 32-bit counts go in pieces.
    size_t readAt = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        size_t in = std::min<size_t>(bytes.size() - readAt, 1u << 30);
        z.next_in = const_cast<uint8_t *>(bytes.data()) + readAt;
        z.avail_in = static_cast<uInt>(in);
        size_t written = static_cast<size_t>(z.total_out);
        size_t outPiece = std::min<size_t>(room - written, 1u << 30);
        if (!outPiece)
            break;
        z.next_out = out->data() + written;
        z.avail_out = static_cast<uInt>(outPiece);
        status = deflate(&z, readAt + in == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
        readAt += in - z.avail_in;
    }
    bool smaller = status == Z_STREAM_END;
    out->resize(smaller ? static_cast<size_t>(z.total_out) : 0);
    deflateEnd(&z);
    return smaller;
}

// Deflates bytes into out with libdeflate; false when the result is not smaller than the input
// or, with *noMemory set, there is no room for it. The room is the buffer handed on: shrinking
// it keeps its pages, of which only those the output reached are resident.
static bool deflateWithLibdeflate(libdeflate_compressor *compressor, const MemberBytes &bytes,
                                  const CompressionSettings &settings, MemberBytes *out, bool *noMemory)
{
    if (!sizeBuffer(out, bytes.size() - 1, bytes.size(), settings)) {
        *noMemory = true;
        return false;
    }
    size_t made = libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), out->data(), out->size());
    out->resize(made);
    return made != 0;
}

// Makes one member: read, CRC, deflated or stored. False with *error set.
static bool packMember(const MemberInput &input, const CompressionSettings &settings,
                       libdeflate_compressor *compressor, PackedMember *member, std::string *error)
{
    MemberBytes bytes;
    if (!readWholeMember(input, settings, &bytes, error))
        return false;
    member->size = bytes.size();
    if (settings.coder == CODER_ZLIB_9) {
        uLong running = crc32(0L, Z_NULL, 0);
        for (size_t at = 0; at < bytes.size(); at += 1u << 30)
            running = crc32(running, bytes.data() + at, static_cast<uInt>(std::min<size_t>(bytes.size() - at, 1u << 30)));
        member->crc = static_cast<uint32_t>(running);
    } else {
        member->crc = libdeflate_crc32(0, bytes.data(), bytes.size());
    }
    // One byte never shrinks: deflate needs at least two. Without room for the deflated form
    // (a large member in a 32-bit process) the member is stored: its bytes are here already.
    bool noMemory = false;
    bool deflated = bytes.size() > 1 &&
                    (settings.coder == CODER_ZLIB_9
                         ? deflateWithZlib(bytes, settings, &member->data, &noMemory)
                         : deflateWithLibdeflate(compressor, bytes, settings, &member->data, &noMemory));
    member->method = deflated ? 8 : 0;
    member->storedForMemory = noMemory;
    if (!deflated)
        member->data.swap(bytes);  // stored where deflate does not pay
    return true;
}

// Failures told without memory of their own: they fit the string's own room.
static const char MC_NO_MEMORY[] = "out of memory";
static const char MC_UNKNOWN_FAILURE[] = "unknown error";

static_assert(sizeof MC_NO_MEMORY <= 16 && sizeof MC_UNKNOWN_FAILURE <= 16, "within a string's own room");

// Puts "what: the exception's words" into *error, which keeps what it held when there is no
// memory for that.
static void sayWhatFailed(std::string *error, const std::string &what, const std::exception &failure)
{
    try {
        *error = what + ": " + failure.what();
    } catch (...) {
    }
}

// Asks the settings whether to stop; a question that fails is taken as a stop.
static bool stopAsked(const CompressionSettings &settings)
{
    if (!settings.stopRequested)
        return false;
    try {
        return settings.stopRequested();
    } catch (...) {
        return true;
    }
}

// Makes one member into its slot. Whatever goes wrong, also what throws, becomes the slot's
// error: an exception leaving a worker would end the process before pack could clean up.
static void packMemberCaught(const MemberInput &input, const CompressionSettings &settings,
                             libdeflate_compressor *compressor, MemberSlot *made)
{
    try {
        packMember(input, settings, compressor, &made->member, &made->error);
    } catch (const std::bad_alloc &) {
        made->member = PackedMember();
        made->error = MC_NO_MEMORY;
    } catch (const std::exception &failure) {
        made->member = PackedMember();
        made->error = MC_UNKNOWN_FAILURE;
        try {
            sayWhatFailed(&made->error, "cannot pack " + input.sourcePath, failure);
        } catch (...) {
        }
    } catch (...) {
        made->member = PackedMember();
        made->error = MC_UNKNOWN_FAILURE;
    }
}

// May the next member be taken now? Within the window, and within the budget unless nothing
// is held (a member larger than the budget is then made alone).
static bool mayTakeNext(const CompressionRun &run)
{
    if (run.nextToTake >= run.nextToHand + run.window)
        return false;
    uint64_t wanted = bytesHeldFor(run.inputs[run.nextToTake].size);
    return run.bytesHeld == 0 || run.bytesHeld + wanted <= run.settings.memoryBudget;
}

// True once a stop was requested; then sets `stopping`, under the lock the caller holds, so
// that no worker takes a member after it.
static bool stopSeen(CompressionRun *run)
{
    if (!run->stopping && stopAsked(run->settings)) {
        run->stopping = true;
        run->changed.notify_all();
    }
    return run->stopping;
}

// A worker: takes the next member while there is one and the run goes on.
static void runWorker(std::shared_ptr<CompressionRun> run)
{
    libdeflate_compressor *compressor = nullptr;
    if (run->settings.coder == CODER_LIBDEFLATE)
        compressor = libdeflate_alloc_compressor(run->settings.level);
    std::unique_lock<std::mutex> guard(run->lock);
    for (;;) {
        run->changed.wait(guard, [&run] {
            return run->stopping || run->nextToTake >= run->inputs.size() || mayTakeNext(*run);
        });
        if (stopSeen(run.get()) || run->nextToTake >= run->inputs.size())
            break;
        size_t index = run->nextToTake++;
        uint64_t held = bytesHeldFor(run->inputs[index].size);
        run->bytesHeld += held;
        guard.unlock();

        MemberSlot made;
        made.bytesHeld = held;
        if (run->settings.coder == CODER_LIBDEFLATE && !compressor)
            made.error = "not enough memory for the compressor";
        else
            packMemberCaught(run->inputs[index], run->settings, compressor, &made);

        guard.lock();
        made.finished = true;
        run->slots[index] = std::move(made);
        run->changed.notify_all();
    }
    guard.unlock();
    libdeflate_free_compressor(compressor);
}

// The number of workers that settings asks for on this machine.
unsigned workerCount(const CompressionSettings &settings)
{
    if (settings.threads)
        return settings.threads;
    unsigned processors = std::thread::hardware_concurrency();
    return processors ? processors : 1;
}

// Hands the members to sink in order as the workers finish them, while *ok holds.
static void handOnInOrder(CompressionRun *run, PackedMemberSink sink, void *context, std::string *error, bool *ok)
{
    for (size_t index = 0; *ok && index < run->inputs.size(); index++) {
        MemberSlot slot;
        {
            std::unique_lock<std::mutex> guard(run->lock);
            while (!run->changed.wait_for(guard, std::chrono::milliseconds(MC_STOP_POLL_MS),
                                          [run, index] { return run->slots[index].finished; })) {
                if (stopSeen(run))
                    break;
            }
            slot = std::move(run->slots[index]);
            run->slots[index] = MemberSlot();
        }
        if (!slot.finished) {
            *error = "interrupted";
            *ok = false;
        } else if (!slot.error.empty()) {
            *error = slot.error;
            *ok = false;
        } else {
            *ok = sink(context, index, &slot.member, error);
        }
        slot.member.data = MemberBytes();
        std::lock_guard<std::mutex> guard(run->lock);
        run->bytesHeld -= slot.bytesHeld;
        run->nextToHand = index + 1;
        // Stopping is set with the room it frees, so that no worker starts a member after a
        // failure.
        if (!*ok)
            run->stopping = true;
        run->changed.notify_all();
    }
}

// Compresses every input on the workers and hands each to sink in order.
bool compressMembers(const std::vector<MemberInput> &inputs, const CompressionSettings &settings,
                     PackedMemberSink sink, void *context, std::string *error)
{
    std::shared_ptr<CompressionRun> run;
    try {
        run = std::make_shared<CompressionRun>();
        run->inputs = inputs;
        run->slots.resize(inputs.size());
    } catch (const std::bad_alloc &) {
        *error = "not enough memory for the list of members";
        return false;
    }
    run->settings = settings;
    unsigned workers = workerCount(settings);
    run->window = static_cast<size_t>(workers) * MC_WINDOW_PER_WORKER;
    std::vector<std::thread> threads;
    bool ok = true;
    try {
        threads.reserve(workers);
        for (unsigned i = 0; i < workers && i < inputs.size(); i++)
            threads.emplace_back(runWorker, run);
    } catch (const std::exception &failure) {  // no thread to be had, or no memory for one
        *error = MC_NO_MEMORY;
        sayWhatFailed(error, "cannot start the compressing threads", failure);
        ok = false;
    } catch (...) {
        *error = MC_UNKNOWN_FAILURE;
        ok = false;
    }
    // Whatever the sink or a stop question throws ends the run as a failure: the workers must be
    // told to stop and let go before the threads' objects go.
    try {
        handOnInOrder(run.get(), sink, context, error, &ok);
    } catch (const std::exception &failure) {
        ok = false;
        *error = MC_UNKNOWN_FAILURE;
        sayWhatFailed(error, "cannot write a member", failure);
    } catch (...) {
        ok = false;
        *error = MC_UNKNOWN_FAILURE;
    }
    {
        std::lock_guard<std::mutex> guard(run->lock);
        run->stopping = true;
        run->changed.notify_all();
    }
    // After a failure a worker may still be inside deflate, which cannot be interrupted, and a
    // stop may come while the caller cleans up: the workers finish on their own, holding the run,
    // or end with the process. After success every member was handed on: they are leaving.
    for (std::thread &thread : threads) {
        if (ok)
            thread.join();
        else
            thread.detach();
    }
    return ok;
}
