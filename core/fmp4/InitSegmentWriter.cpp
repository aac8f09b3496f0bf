#include "core/fmp4/InitSegmentWriter.h"

#include <cstdint>
#include <set>

#include "core/fmp4/BoxWriter.h"

namespace Fmp4 {
namespace {

// The brands: iso6 is the first ISO base media brand that holds tfdt, trun
// version 1 (signed composition offsets) and default-base-is-moof, all of
// which the media segments use; mp41 for readers that look for an MP4 brand.
// Not cmfc: a CMAF track file holds one track, and these segments carry every
// selected track in one fragment.
constexpr uint32_t kMajorBrand = FourCc("iso6");
constexpr uint32_t kCompatibleBrands[] = {FourCc("iso6"), FourCc("mp41")};
// mvhd's timescale: no time of the movie header is used, any value does.
constexpr uint32_t kMovieTimescale = 1000;
constexpr uint32_t kTrackEnabled = 0x1;
constexpr uint32_t kTrackInMovie = 0x2;
constexpr uint32_t kUrlSelfContained = 0x1;
constexpr uint32_t kVmhdFlags = 0x1;  // required by the format
constexpr uint32_t kFixedOne = 0x00010000;
constexpr uint16_t kFullVolume = 0x0100;
// The unity matrix, 16.16 and 2.30 fixed point.
constexpr uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

void Matrix(BoxWriter& box) {
    for (uint32_t value : kUnityMatrix)
        box.U32(value);
}

void FileType(BoxWriter& box) {
    box.Open(FourCc("ftyp"));
    box.U32(kMajorBrand);
    box.U32(0);  // minor version
    for (uint32_t brand : kCompatibleBrands)
        box.U32(brand);
    box.Close();
}

void MovieHeader(BoxWriter& box, uint32_t nextTrackId) {
    box.OpenFull(FourCc("mvhd"), 0, 0);
    box.U32(0);  // creation time
    box.U32(0);  // modification time
    box.U32(kMovieTimescale);
    box.U32(0);            // duration: unknown, given by the fragments
    box.U32(kFixedOne);    // rate
    box.U16(kFullVolume);  // volume
    box.Zeros(2 + 8);      // reserved
    Matrix(box);
    box.Zeros(6 * 4);  // pre_defined
    box.U32(nextTrackId);
    box.Close();
}

void TrackHeader(BoxWriter& box, const TrackDescription& track) {
    const bool video = track.handler == Handler::Video;
    box.OpenFull(FourCc("tkhd"), 0, kTrackEnabled | kTrackInMovie);
    box.U32(0);  // creation time
    box.U32(0);  // modification time
    box.U32(track.trackId);
    box.U32(0);    // reserved
    box.U32(0);    // duration
    box.Zeros(8);  // reserved
    box.U16(0);    // layer
    box.U16(0);    // alternate group
    box.U16(video ? 0 : kFullVolume);
    box.U16(0);  // reserved
    Matrix(box);
    box.U32(video ? uint32_t(track.width) << 16 : 0);  // 16.16 fixed point
    box.U32(video ? uint32_t(track.height) << 16 : 0);
    box.Close();
}

void MediaHeader(BoxWriter& box, const TrackDescription& track) {
    box.OpenFull(FourCc("mdhd"), 0, 0);
    box.U32(0);  // creation time
    box.U32(0);  // modification time
    box.U32(track.timescale);
    box.U32(0);                        // duration
    box.U16(track.language & 0x7FFF);  // pad bit 0, then the language
    box.U16(0);                        // pre_defined
    box.Close();
}

void HandlerReference(BoxWriter& box, Handler handler) {
    static const char kVideoName[] = "VideoHandler";
    static const char kSoundName[] = "SoundHandler";
    const bool video = handler == Handler::Video;
    const char* name = video ? kVideoName : kSoundName;
    box.OpenFull(FourCc("hdlr"), 0, 0);
    box.U32(0);  // pre_defined
    box.U32(video ? FourCc("vide") : FourCc("soun"));
    box.Zeros(3 * 4);  // reserved
    box.Bytes(reinterpret_cast<const uint8_t*>(name),
              (video ? sizeof kVideoName : sizeof kSoundName));
    box.Close();
}

void MediaHeaderOfKind(BoxWriter& box, Handler handler) {
    if (handler == Handler::Video) {
        box.OpenFull(FourCc("vmhd"), 0, kVmhdFlags);
        box.U16(0);        // graphics mode: copy
        box.Zeros(3 * 2);  // opcolor
    } else {
        box.OpenFull(FourCc("smhd"), 0, 0);
        box.U16(0);  // balance
        box.U16(0);  // reserved
    }
    box.Close();
}

void DataInformation(BoxWriter& box) {
    box.Open(FourCc("dinf"));
    box.OpenFull(FourCc("dref"), 0, 0);
    box.U32(1);  // entry count
    box.OpenFull(FourCc("url "), 0, kUrlSelfContained);
    box.Close();
    box.Close();
    box.Close();
}

// An empty table: version and flags, then a zero count (stsz: a zero
// default sample size, then the count).
void EmptyTable(BoxWriter& box, uint32_t type) {
    box.OpenFull(type, 0, 0);
    if (type == FourCc("stsz"))
        box.U32(0);
    box.U32(0);
    box.Close();
}

void SampleTable(BoxWriter& box, const TrackDescription& track) {
    box.Open(FourCc("stbl"));
    box.OpenFull(FourCc("stsd"), 0, 0);
    box.U32(1);  // entry count
    box.Bytes(track.sampleEntry.data(), track.sampleEntry.size());
    box.Close();
    for (uint32_t type : {FourCc("stts"), FourCc("stsc"), FourCc("stsz"), FourCc("stco")})
        EmptyTable(box, type);
    box.Close();
}

void Track(BoxWriter& box, const TrackDescription& track) {
    box.Open(FourCc("trak"));
    TrackHeader(box, track);
    box.Open(FourCc("mdia"));
    MediaHeader(box, track);
    HandlerReference(box, track.handler);
    box.Open(FourCc("minf"));
    MediaHeaderOfKind(box, track.handler);
    DataInformation(box);
    SampleTable(box, track);
    box.Close();  // minf
    box.Close();  // mdia
    box.Close();  // trak
}

void MovieExtends(BoxWriter& box, const std::vector<TrackDescription>& tracks) {
    box.Open(FourCc("mvex"));
    for (const TrackDescription& track : tracks) {
        box.OpenFull(FourCc("trex"), 0, 0);
        box.U32(track.trackId);
        box.U32(1);  // default sample description index
        box.U32(0);  // default duration, size and flags: every trun gives its own
        box.U32(0);
        box.U32(0);
        box.Close();
    }
    box.Close();
}

bool IsWholeBox(const std::vector<uint8_t>& box) {
    if (box.size() < 8)
        return false;
    const uint32_t size =
        uint32_t(box[0]) << 24 | uint32_t(box[1]) << 16 | uint32_t(box[2]) << 8 | box[3];
    return size == box.size();
}

bool Valid(const std::vector<TrackDescription>& tracks) {
    std::set<uint32_t> ids;
    for (const TrackDescription& track : tracks) {
        // The largest id is refused too: mvhd's next track id would wrap to 0.
        if (track.trackId == 0 || track.trackId == UINT32_MAX ||
            !ids.insert(track.trackId).second || track.timescale == 0 ||
            !IsWholeBox(track.sampleEntry))
            return false;
    }
    return !tracks.empty();
}

}  // namespace

bool WriteInitSegment(const std::vector<TrackDescription>& tracks, std::vector<uint8_t>* out) {
    if (!Valid(tracks))
        return false;
    uint32_t lastId = 0;
    for (const TrackDescription& track : tracks)
        lastId = track.trackId > lastId ? track.trackId : lastId;
    BoxWriter box(out);
    FileType(box);
    box.Open(FourCc("moov"));
    MovieHeader(box, lastId + 1);
    for (const TrackDescription& track : tracks)
        Track(box, track);
    MovieExtends(box, tracks);
    box.Close();
    return true;
}

}  // namespace Fmp4
