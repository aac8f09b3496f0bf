/*
 * Maps an audio coding to the stream_type, PES stream_id and optional descriptor that announce it.
 * The descriptor pointers refer to constant arrays of static storage, so a caller may keep or copy
 * a layout and must not free anything.
 */
#include "core/mpegts/Mpeg2TsAudioCoding.h"

#include "core/mpegts/Mpeg2TsFormat.h"

namespace Mpeg2Ts {

namespace {

// registration_descriptor: tag, length 4, format_identifier.
constexpr uint8_t kAc3Registration[] = {kTagRegistration, 4, 'A', 'C', '-', '3'};
constexpr uint8_t kEac3Registration[] = {kTagRegistration, 4, 'E', 'A', 'C', '3'};

}  // namespace

AudioCodingLayout LayoutOf(AudioCoding coding) {
    // The defaults, a null descriptor of size 0, stay in place for AAC and both MPEG audio
    // codings, which set no descriptor.
    AudioCodingLayout layout;
    switch (coding) {
        case AudioCoding::Mpeg1Audio:
            layout.streamType = kStreamTypeMpeg1Audio;
            layout.streamId = kStreamIdAudio;
            break;
        case AudioCoding::Mpeg2Audio:
            layout.streamType = kStreamTypeMpeg2Audio;
            layout.streamId = kStreamIdAudio;
            break;
        case AudioCoding::Ac3:
            layout.streamType = kStreamTypeAc3;
            layout.streamId = kStreamIdPrivate1;
            layout.descriptor = kAc3Registration;
            // Counts the tag and length bytes too: 2 + 4 = 6.
            layout.descriptorSize = sizeof(kAc3Registration);
            break;
        case AudioCoding::Eac3:
            layout.streamType = kStreamTypeEac3;
            layout.streamId = kStreamIdPrivate1;
            layout.descriptor = kEac3Registration;
            layout.descriptorSize = sizeof(kEac3Registration);
            break;
        case AudioCoding::Aac:
        default:
            layout.streamType = kStreamTypeAdtsAac;
            layout.streamId = kStreamIdAudio;
            break;
    }
    return layout;
}

}  // namespace Mpeg2Ts
