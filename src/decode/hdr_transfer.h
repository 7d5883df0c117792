#pragma once
// The HDR transfer curves of ITU-R BT.2100 as encoded-value-to-linear-light functions, scaled so that
// 1.0 is SDR reference white (203 cd/m², ITU-R BT.2408) and brighter highlights go above it.

namespace kz::decode::hdr {

inline constexpr float kReferenceWhiteNits = 203.0f;
// HLG is scene-referred; its display light follows the OOTF for a display of this peak.
inline constexpr float kHlgDisplayPeakNits = 1000.0f;

// SMPTE ST 2084: an encoded value in 0..1 to display light relative to reference white (0 .. ~49.3).
float pq_to_linear(float encoded);

// ARIB STD-B67 inverse OETF: an encoded value in 0..1 to normalised scene light in 0..1.
float hlg_to_scene(float encoded);

// The HLG OOTF applied to one pixel of scene light (BT.2020 primaries): display light relative to
// reference white, in place.
void hlg_scene_to_display(float rgb[3]);

}  // namespace kz::decode::hdr
