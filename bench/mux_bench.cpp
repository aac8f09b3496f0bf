// Muxing a 10-second 720p window (5 Mbit/s H.264, 48 kHz AAC) into one TS
// segment in memory, beside a plain copy of the same payload bytes (the upper
// limit) and libavformat's own mpegts muxer fed the same packets.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/mpegts/AP4_Mpeg2TsWriter.h"
#include "core/mpegts/Mpeg2TsFormat.h"
#include "core/mpegts/ap4bytestream/AP4_MemoryByteStream.h"

namespace {

constexpr int kVideoFrames = 300;      // 10 s at 30 fps
constexpr int kKeyFrameInterval = 60;  // one key frame every 2 s
constexpr int kAudioFrames = 470;      // 10 s of 1024-sample frames at 48 kHz
constexpr uint32_t kFrameMicros = 33333;
constexpr uint32_t kAudioFrameMicros = 21333;
constexpr uint32_t kBytesPerSecond = 5000000 / 8;

struct BenchSample {
    bool video = false;
    bool key = false;
    uint64_t dts = 0;  // microseconds
    uint32_t ctsDelta = 0;
    std::unique_ptr<AP4_DataBuffer> payload;
};

// Annex-B access unit: a start code and slice NAL header, then noise.
std::vector<uint8_t> MakeVideoPayload(size_t size, bool key, std::mt19937& random) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    const uint8_t header[] = {0x00, 0x00, 0x00, 0x01, uint8_t(key ? 0x65 : 0x41)};
    std::memcpy(bytes.data(), header, sizeof(header));
    return bytes;
}

// AAC-LC frame with a valid ADTS header (48 kHz, stereo) and noise behind it.
std::vector<uint8_t> MakeAudioPayload(size_t size, std::mt19937& random) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    bytes[0] = 0xFF;
    bytes[1] = 0xF1;                                    // MPEG-4, layer 0, no CRC
    bytes[2] = uint8_t((1 << 6) | (3 << 2) | 0);        // LC, 48 kHz, channel config high bit 0
    bytes[3] = uint8_t((2 << 6) | ((size >> 11) & 3));  // 2 channels, frame_length high bits
    bytes[4] = uint8_t(size >> 3);
    bytes[5] = uint8_t(((size & 7) << 5) | 0x1F);
    bytes[6] = 0xFC;
    return bytes;
}

// The window in decode order, made once.
struct Window {
    std::vector<BenchSample> samples;
    uint64_t payloadBytes = 0;

    Window() {
        std::mt19937 random(1234);
        const uint32_t windowBytes = kBytesPerSecond * 10;
        const uint32_t keyBytes = 80000;
        const uint32_t keyCount = kVideoFrames / kKeyFrameInterval;
        const uint32_t otherAverage =
            (windowBytes - keyCount * keyBytes) / (kVideoFrames - keyCount);
        std::uniform_int_distribution<uint32_t> spread(otherAverage * 7 / 10,
                                                       otherAverage * 13 / 10);
        for (int i = 0; i < kVideoFrames; ++i) {
            const bool key = i % kKeyFrameInterval == 0;
            const auto bytes = MakeVideoPayload(key ? keyBytes : spread(random), key, random);
            Add(true, key, uint64_t(i) * kFrameMicros, 2 * kFrameMicros, bytes);
        }
        std::uniform_int_distribution<uint32_t> audioSize(280, 380);
        for (int j = 0; j < kAudioFrames; ++j)
            Add(false, true, uint64_t(j) * kAudioFrameMicros, 0,
                MakeAudioPayload(audioSize(random), random));
        std::stable_sort(samples.begin(), samples.end(),
                         [](const BenchSample& a, const BenchSample& b) { return a.dts < b.dts; });
    }

    void Add(bool video, bool key, uint64_t dts, uint32_t ctsDelta,
             const std::vector<uint8_t>& bytes) {
        BenchSample s;
        s.video = video;
        s.key = key;
        s.dts = dts;
        s.ctsDelta = ctsDelta;
        s.payload = std::make_unique<AP4_DataBuffer>(bytes.data(), uint32_t(bytes.size()));
        payloadBytes += bytes.size();
        samples.push_back(std::move(s));
    }
};

const Window& TheWindow() {
    static const Window window;
    return window;
}

// One segment as the segment producer builds it: fresh writer, fresh memory
// stream. With range(0) = 1 the stream's buffer is sized for the whole segment
// up front, which shows what the buffer's growth costs.
void BM_MuxSegment(benchmark::State& state) {
    const Window& window = TheWindow();
    const bool presized = state.range(0) != 0;
    uint64_t outputBytes = 0;
    for (auto _ : state) {
        auto* buffer = new AP4_DataBuffer();
        if (presized)
            buffer->ResizeStorage(uint32_t(window.payloadBytes + window.payloadBytes / 16));
        AP4_Ref<AP4_MemoryByteStream> out(new AP4_MemoryByteStream(buffer, true));
        AP4_Mpeg2TsWriter writer;
        writer.ConfigureAudio();
        writer.ConfigureVideo();
        writer.EmitPat(*out);
        writer.EmitPmt(*out);
        for (const BenchSample& s : window.samples) {
            AP4_MuxSample record;
            record.dts = s.dts;
            record.ctsDelta = s.ctsDelta;
            auto* stream = s.video ? writer.GetVideoStream() : writer.GetAudioStream();
            stream->MuxSample(record, *s.payload, true, *out);
        }
        writer.AlignContinuityCounters(*out);
        outputBytes = out->GetBuffer()->GetDataSize();
        benchmark::DoNotOptimize(out->GetBuffer()->GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * window.payloadBytes));
    state.counters["output_bytes"] = double(outputBytes);
}

// The limit: the same payload bytes copied one after another into a fresh
// buffer of the final size.
void BM_PlainCopy(benchmark::State& state) {
    const Window& window = TheWindow();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[window.payloadBytes]);
        uint8_t* at = out.get();
        for (const BenchSample& s : window.samples) {
            std::memcpy(at, s.payload->GetData(), s.payload->GetDataSize());
            at += s.payload->GetDataSize();
        }
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * window.payloadBytes));
}

// libavformat's mpegts muxer writing through a custom AVIOContext into memory.
struct MemorySink {
    std::vector<uint8_t> bytes;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteToSink(void* opaque, const uint8_t* data, int size) {
#else
int WriteToSink(void* opaque, uint8_t* data, int size) {
#endif
    auto* sink = static_cast<MemorySink*>(opaque);
    sink->bytes.insert(sink->bytes.end(), data, data + size);
    return size;
}

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct IoContextDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

void BM_LibavformatMpegts(benchmark::State& state) {
    const Window& window = TheWindow();
    // libavformat gets each access unit with its delimiter already in front, so
    // it need not insert one (and copy the unit) itself.
    std::vector<std::vector<uint8_t>> payloads;
    for (const BenchSample& s : window.samples) {
        const uint32_t prefix = s.video ? Mpeg2Ts::kAccessUnitDelimiterSize : 0;
        std::vector<uint8_t> bytes(prefix + s.payload->GetDataSize());
        std::memcpy(bytes.data(), Mpeg2Ts::kAccessUnitDelimiter, prefix);
        std::memcpy(bytes.data() + prefix, s.payload->GetData(), s.payload->GetDataSize());
        payloads.push_back(std::move(bytes));
    }
    constexpr int kIoBufferSize = 65536;
    uint64_t outputBytes = 0;
    // The sink keeps its storage from one segment to the next, so libavformat
    // is not charged for the growth of a vector this harness owns.
    MemorySink sink;
    for (auto _ : state) {
        sink.bytes.clear();
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "mpegts", nullptr) < 0) {
            state.SkipWithError("no mpegts muxer");
            return;
        }
        std::unique_ptr<AVFormatContext, FormatContextDeleter> context(raw);
        std::unique_ptr<AVIOContext, IoContextDeleter> io(
            avio_alloc_context(static_cast<unsigned char*>(av_malloc(kIoBufferSize)), kIoBufferSize,
                               1, &sink, nullptr, WriteToSink, nullptr));
        context->pb = io.get();

        AVStream* audio = avformat_new_stream(context.get(), nullptr);
        audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codecpar->codec_id = AV_CODEC_ID_AAC;
        audio->codecpar->sample_rate = 48000;
        av_channel_layout_default(&audio->codecpar->ch_layout, 2);
        audio->time_base = AVRational{1, 1000000};
        AVStream* video = avformat_new_stream(context.get(), nullptr);
        video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        video->codecpar->codec_id = AV_CODEC_ID_H264;
        video->codecpar->width = 1280;
        video->codecpar->height = 720;
        video->time_base = AVRational{1, 1000000};
        if (avformat_write_header(context.get(), nullptr) < 0) {
            state.SkipWithError("write_header failed");
            return;
        }

        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        const AVRational micros{1, 1000000};
        for (size_t i = 0; i < window.samples.size(); ++i) {
            const BenchSample& s = window.samples[i];
            AVStream* stream = s.video ? video : audio;
            packet->data = payloads[i].data();
            packet->size = int(payloads[i].size());
            packet->stream_index = stream->index;
            packet->dts = av_rescale_q(int64_t(s.dts), micros, stream->time_base);
            packet->pts = av_rescale_q(int64_t(s.dts + s.ctsDelta), micros, stream->time_base);
            packet->flags = s.key ? AV_PKT_FLAG_KEY : 0;
            if (av_write_frame(context.get(), packet.get()) < 0) {
                state.SkipWithError("write_frame failed");
                return;
            }
        }
        av_write_trailer(context.get());
        avio_flush(io.get());
        outputBytes = sink.bytes.size();
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * window.payloadBytes));
    state.counters["output_bytes"] = double(outputBytes);
}

}  // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MuxSegment)->Arg(0)->Arg(1)->ArgName("presized")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibavformatMpegts)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
