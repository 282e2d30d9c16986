// Sound synthesis for the sample game and the WAV writer (see sfx.h).
//
// A recipe is up to four layers added together: a tone (sine, square or
// saw) whose pitch sweeps linearly from f0 to f1 over the layer, or noise
// through a one-pole low-pass filter, each with a linear attack, an
// exponential decay and an optional slow tremolo. The sum is normalised to
// a fixed peak. Noise comes from a small generator seeded by the effect's
// name, so every build writes the same files.
#include "tools/sfx/sfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>

namespace {

// NOISE comes from the random generator and filter in RenderLayer; the other three are functions
// of phase, computed by Wave.
enum wave_t { SINE, SQUARE, SAW, NOISE };

// Noise layers ignore f0 and f1, tones ignore lowpass. Times stay in seconds until RenderLayer
// turns them into frames.
struct layer_t {
  wave_t wave;
  double f0, f1;     // Hz at the layer's start and end (tones)
  // Weight relative to the effect's other layers, since the finished sum is scaled to PEAK. A
  // layer with 0 is skipped, which is how the array slots a recipe leaves out stay silent.
  double amp;
  double start;      // seconds into the effect
  // A loop ignores this, and attack and decay with it.
  double dur;        // seconds (0: to the end)
  double attack;     // seconds of linear rise
  double decay;      // exponential time constant, 0 = held
  double lowpass;    // noise: filter coefficient, 1 = white
  double tremolo;    // Hz of a slow level swing, 0 = none
};

struct recipe_t {
  const char* name;
  double seconds;
  layer_t layers[4];
};

// Looping effects hold every layer at full level and use whole numbers of
// cycles per loop where they are tonal.
const recipe_t RECIPES[] = {
    {"weapons/shotgun.wav", 0.35, {{NOISE, 0, 0, 1.0, 0, 0, 0.002, 0.07, 0.5, 0}, {SINE, 90, 50, 0.6, 0, 0, 0.002, 0.06, 0, 0}}},
    {"weapons/rocket.wav", 0.6, {{NOISE, 0, 0, 0.8, 0, 0, 0.01, 0.25, 0.2, 0}, {SAW, 120, 60, 0.3, 0, 0, 0.01, 0.3, 0, 0}}},
    {"weapons/grenade.wav", 0.4, {{SINE, 200, 80, 0.8, 0, 0, 0.002, 0.08, 0, 0}, {NOISE, 0, 0, 0.3, 0, 0, 0.002, 0.05, 0.4, 0}}},
    {"weapons/bounce.wav", 0.15, {{SINE, 600, 400, 0.8, 0, 0, 0.001, 0.03, 0, 0}, {NOISE, 0, 0, 0.2, 0, 0.03, 0.001, 0.01, 0.7, 0}}},
    {"weapons/r_exp3.wav", 1.2, {{NOISE, 0, 0, 1.0, 0, 0, 0.003, 0.35, 0.12, 0}, {SINE, 60, 30, 0.7, 0, 0, 0.003, 0.4, 0, 0}}},
    {"weapons/tink1.wav", 0.2, {{SINE, 2400, 2400, 0.7, 0, 0, 0.001, 0.05, 0, 0}, {SINE, 3700, 3700, 0.4, 0, 0, 0.001, 0.03, 0, 0}}},
    {"weapons/ric1.wav", 0.3, {{SINE, 3000, 1200, 0.7, 0, 0, 0.001, 0.1, 0, 0}, {NOISE, 0, 0, 0.3, 0, 0.05, 0.001, 0.02, 0.8, 0}}},
    {"weapons/ric2.wav", 0.3, {{SINE, 2500, 900, 0.7, 0, 0, 0.001, 0.1, 0, 0}, {NOISE, 0, 0, 0.3, 0, 0.05, 0.001, 0.02, 0.8, 0}}},
    {"weapons/ric3.wav", 0.3, {{SINE, 3500, 1500, 0.7, 0, 0, 0.001, 0.1, 0, 0}, {NOISE, 0, 0, 0.3, 0, 0.05, 0.001, 0.02, 0.8, 0}}},
    {"wizard/hit.wav", 0.3, {{SQUARE, 300, 150, 0.5, 0, 0, 0.002, 0.1, 0, 0}, {NOISE, 0, 0, 0.4, 0, 0, 0.002, 0.05, 0.5, 0}}},
    {"hknight/hit.wav", 0.3, {{SAW, 180, 90, 0.6, 0, 0, 0.002, 0.1, 0, 0}, {NOISE, 0, 0, 0.4, 0, 0, 0.002, 0.05, 0.3, 0}}},
    {"items/health1.wav", 0.5, {{SINE, 523, 523, 0.6, 0, 0.15, 0.005, 0.1, 0, 0}, {SINE, 659, 659, 0.6, 0.12, 0.15, 0.005, 0.1, 0, 0}, {SINE, 784, 784, 0.6, 0.24, 0, 0.005, 0.12, 0, 0}}},
    {"items/armor1.wav", 0.5, {{SQUARE, 330, 440, 0.4, 0, 0, 0.005, 0.2, 0, 0}, {SINE, 880, 880, 0.4, 0.05, 0, 0.005, 0.1, 0, 0}}},
    {"weapons/pkup.wav", 0.4, {{SAW, 220, 440, 0.5, 0, 0, 0.005, 0.15, 0, 0}, {SINE, 880, 880, 0.4, 0.1, 0, 0.005, 0.1, 0, 0}}},
    {"weapons/lock4.wav", 0.25, {{NOISE, 0, 0, 0.6, 0, 0.02, 0.0005, 0.005, 0.9, 0}, {SINE, 1200, 1200, 0.5, 0, 0, 0.001, 0.04, 0, 0}, {NOISE, 0, 0, 0.6, 0.12, 0.02, 0.0005, 0.005, 0.9, 0}}},
    {"items/respawn.wav", 0.8, {{SINE, 200, 1600, 0.6, 0, 0, 0.3, 0.4, 0, 0}, {NOISE, 0, 0, 0.15, 0, 0, 0.3, 0.3, 0.1, 0}}},
    {"player/pain.wav", 0.35, {{SAW, 220, 140, 0.7, 0, 0, 0.02, 0.15, 0, 0}, {NOISE, 0, 0, 0.2, 0, 0, 0.02, 0.1, 0.3, 0}}},
    {"player/death.wav", 1.0, {{SAW, 200, 70, 0.7, 0, 0, 0.02, 0.4, 0, 0}, {NOISE, 0, 0, 0.3, 0, 0, 0.02, 0.3, 0.2, 0}}},
    {"player/gib.wav", 0.6, {{NOISE, 0, 0, 0.8, 0, 0, 0.002, 0.2, 0.25, 0}, {SINE, 80, 40, 0.6, 0, 0, 0.002, 0.15, 0, 0}}},
    {"player/jump.wav", 0.25, {{SAW, 180, 260, 0.6, 0, 0, 0.01, 0.1, 0, 0}}},
    {"player/land.wav", 0.2, {{SINE, 120, 60, 0.8, 0, 0, 0.001, 0.05, 0, 0}, {NOISE, 0, 0, 0.4, 0, 0, 0.001, 0.03, 0.15, 0}}},
    {"player/splash.wav", 0.6, {{NOISE, 0, 0, 0.7, 0, 0, 0.005, 0.2, 0.6, 0}, {NOISE, 0, 0, 0.5, 0, 0, 0.005, 0.3, 0.1, 0}}},
    {"player/outwater.wav", 0.4, {{NOISE, 0, 0, 0.8, 0, 0, 0.1, 0.15, 0.4, 0}}},
    {"player/burn.wav", 0.5, {{NOISE, 0, 0, 0.6, 0, 0, 0.01, 0.25, 0.5, 0}, {SAW, 90, 90, 0.3, 0, 0, 0.01, 0.25, 0, 0}}},
    {"player/teledeath.wav", 0.8, {{SQUARE, 80, 40, 0.5, 0, 0, 0.005, 0.3, 0, 0}, {NOISE, 0, 0, 0.5, 0, 0, 0.005, 0.3, 0.3, 0}}},
    {"doors/move.wav", 1.0, {{SAW, 55, 55, 0.3, 0, 0, 0, 0, 0, 0}, {NOISE, 0, 0, 0.25, 0, 0, 0, 0, 0.05, 0}}},
    {"doors/stop.wav", 0.4, {{SINE, 90, 50, 0.8, 0, 0, 0.002, 0.1, 0, 0}, {NOISE, 0, 0, 0.4, 0, 0, 0.002, 0.05, 0.2, 0}}},
    {"plats/move.wav", 1.0, {{SQUARE, 40, 40, 0.2, 0, 0, 0, 0, 0, 0}, {SINE, 80, 80, 0.25, 0, 0, 0, 0, 0, 0}, {NOISE, 0, 0, 0.2, 0, 0, 0, 0, 0.05, 0}}},
    {"plats/stop.wav", 0.35, {{SINE, 110, 55, 0.8, 0, 0, 0.002, 0.08, 0, 0}, {NOISE, 0, 0, 0.3, 0, 0, 0.002, 0.04, 0.2, 0}}},
    {"buttons/press.wav", 0.2, {{SINE, 1000, 1000, 0.6, 0, 0, 0.001, 0.03, 0, 0}, {NOISE, 0, 0, 0.5, 0, 0.01, 0.0005, 0.004, 0.9, 0}}},
    {"misc/teleport.wav", 1.0, {{SINE, 300, 1200, 0.5, 0, 0, 0.2, 0.5, 0, 0}, {NOISE, 0, 0, 0.4, 0, 0, 0.2, 0.5, 0.3, 0}}},
    {"misc/null.wav", 0.05, {}},
    {"ambience/water1.wav", 2.0, {{NOISE, 0, 0, 0.6, 0, 0, 0, 0, 0.08, 0}, {NOISE, 0, 0, 0.3, 0, 0, 0, 0, 0.3, 3.0}}},
    {"ambience/wind2.wav", 3.0, {{NOISE, 0, 0, 0.8, 0, 0, 0, 0, 0.03, 1.0 / 3.0}, {NOISE, 0, 0, 0.2, 0, 0, 0, 0, 0.1, 0}}},
    {"ambience/hum.wav", 1.0, {{SINE, 60, 60, 0.6, 0, 0, 0, 0, 0, 0}, {SINE, 120, 120, 0.3, 0, 0, 0, 0, 0, 0}}},
    {"misc/talk.wav", 0.3, {{SINE, 1200, 1200, 0.6, 0, 0.08, 0.002, 0, 0, 0}, {SINE, 1500, 1500, 0.6, 0.12, 0.1, 0.002, 0, 0, 0}}},
    {"misc/menu1.wav", 0.08, {{SINE, 880, 880, 0.6, 0, 0, 0.001, 0.03, 0, 0}}},
    {"misc/menu2.wav", 0.12, {{SINE, 660, 990, 0.6, 0, 0, 0.001, 0.05, 0, 0}}},
    {"misc/menu3.wav", 0.1, {{SQUARE, 440, 440, 0.4, 0, 0, 0.001, 0.04, 0, 0}}},
};

// The loudest sample of an effect lands at 26213.6 and is rounded to 26214, which leaves headroom
// below the 16-bit limit.
constexpr double PEAK = 0.8 * 32767;
constexpr double END_FADE = 0.005;  // seconds, so an effect never ends on a click

// Mixes the name in byte by byte to get the noise seed. A zero result becomes 1, because a
// xorshift state of zero stays zero. Taking the bytes as unsigned gives the same seed whether or
// not char is signed.
uint32_t Hash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h ? h : 1;
}

// xorshift32: small, and the same on every machine.
struct noise_t {
  uint32_t state;
  // Steps the state, then maps it to just above -1 up to just below 1: a state of 2147483648 gives
  // 0 and 3221225472 gives 0.5. Changing the shifts changes the bytes of the effects that use
  // noise.
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

// Phase counts cycles, not radians, and square and saw need it within 0 to 1. At 0.25 sine and
// square give 1 and saw gives -0.5.
double Wave(wave_t w, double phase) {
  switch (w) {
    case SINE: return std::sin(2 * std::numbers::pi * phase);
    case SQUARE: return phase < 0.5 ? 1.0 : -1.0;
    case SAW: return 2 * phase - 1;
    case NOISE: break;
  }
  return 0;
}

// Adds one layer on top of what buf already holds. The length of buf sets where an open-ended
// layer stops; for a loop it includes the extra frames past the loop's end that Sfx_Synthesise
// blends into the opening.
void RenderLayer(const layer_t& l, uint32_t seed, bool loop, std::vector<double>& buf) {
  const int total = static_cast<int>(buf.size());
  const int first = static_cast<int>(l.start * SFX_RATE);
  // A loop has to fill the whole buffer, extra frames included. Otherwise a dur of 0.02 gives 220
  // frames (220.5 truncated), and the minimum keeps a long layer from writing past the end of buf.
  const int last = (loop || l.dur <= 0) ? total : std::min(total, first + static_cast<int>(l.dur * SFX_RATE));
  const double span = static_cast<double>(last - first) / SFX_RATE;
  noise_t noise{seed};
  double phase = 0, filtered = 0;
  // Low-passed white noise loses level; this brings it back to about the
  // level of a tone.
  const double noise_gain = l.lowpass > 0 ? 1.0 / std::sqrt(l.lowpass / (2 - l.lowpass)) / 1.7 : 0;
  for (int i = first; i < last; ++i) {
    const double t = static_cast<double>(i - first) / SFX_RATE;
    double v;
    if (l.wave == NOISE) {
      // One-pole filter: the output moves towards the new noise value by the fraction lowpass, so
      // 1 passes the noise unchanged and smaller values smooth it more. The gain makes up for the
      // loss: about 1.02 at 0.5 and 2.33 at 0.12.
      filtered += l.lowpass * (noise.Next() - filtered);
      v = filtered * noise_gain;
    } else {
      // The sweep is spread over the layer's own span, so one from 90 to 50 Hz passes 70 Hz
      // halfway through.
      const double f = l.f0 + (l.f1 - l.f0) * (span > 0 ? t / span : 0);
      v = Wave(l.wave, phase);
      // The phase is accumulated because the pitch changes: multiplying the current f by t would
      // carry a linear sweep twice as far as f1 asks.
      phase += f / SFX_RATE;
      phase -= std::floor(phase);
    }
    double env = 1;
    // A loop skips attack and decay, which would otherwise be heard again on every pass.
    if (!loop) {
      // Decay is timed from the end of the attack, so the two meet at level 1; one time constant
      // later the level is about 0.37. With decay 0 the level stays at 1, as in misc/talk.wav.
      if (l.attack > 0 && t < l.attack) env = t / l.attack;
      else if (l.decay > 0) env = std::exp(-(t - l.attack) / l.decay);
    }
    // Swings the level from 1 down to 0.5 in mid-cycle and back, in loops too. The 3 Hz layer of
    // the 2-second water loop makes six whole swings, so the level matches at the seam.
    if (l.tremolo > 0) env *= 1 - 0.5 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * l.tremolo * t));
    buf[static_cast<size_t>(i)] += l.amp * env * v;
  }
}

// WAV numbers are little-endian; writing by shifts gives that order on any host.
void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xff));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Writes exactly four characters without a terminator, which is why "fmt " and "cue " carry a
// trailing space.
void PutId(std::vector<uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

}  // namespace

// The body is built first because the RIFF header needs its size. Input is 16-bit whatever
// spec.bits says, and values counts samples over all channels, not frames.
std::vector<uint8_t> Sfx_WriteWav(std::span<const int16_t> values, const sfx_wav_spec_t& spec) {
  const int width = spec.bits / 8;
  const uint32_t data_len = static_cast<uint32_t>(values.size() * static_cast<size_t>(width));
  std::vector<uint8_t> body;
  PutId(body, "WAVE");
  PutId(body, "fmt ");
  // The fmt chunk's payload is 16 bytes; the 1 that follows is the format code for plain PCM.
  Put32(body, 16);
  Put16(body, 1);
  Put16(body, spec.channels);
  Put32(body, static_cast<uint32_t>(spec.rate));
  // Bytes per second, followed by bytes per frame: 22050 and 2 with the default spec.
  Put32(body, static_cast<uint32_t>(spec.rate * spec.channels * width));
  Put16(body, spec.channels * width);
  Put16(body, spec.bits);
  PutId(body, "data");
  Put32(body, data_len);
  for (int16_t v : values) {
    // 8-bit WAV samples are unsigned, so the high byte is moved up by 128: -32768 becomes 0, 0
    // becomes 128 and 32767 becomes 255.
    if (width == 1) body.push_back(static_cast<uint8_t>((v >> 8) + 128));
    else Put16(body, v);
  }
  // RIFF chunks start at even offsets. The pad byte is left out of the data chunk's own length but
  // counts in the RIFF size.
  if (data_len & 1) body.push_back(0);
  if (spec.loopstart >= 0) {
    // One cue point; its sample offset is the loop start.
    PutId(body, "cue ");
    // 4 bytes for the number of cue points plus 24 for the single point.
    Put32(body, 28);
    Put32(body, 1);
    Put32(body, 1);
    Put32(body, static_cast<uint32_t>(spec.loopstart));
    PutId(body, "data");
    Put32(body, 0);
    Put32(body, 0);
    Put32(body, static_cast<uint32_t>(spec.loopstart));
  }
  std::vector<uint8_t> out;
  PutId(out, "RIFF");
  // This size covers what follows the field itself, and body already begins with "WAVE".
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Lines whose first word is not "sound" are skipped without complaint. On failure out keeps the
// entries read before the bad line.
bool Sfx_ReadAssetList(const std::string& text, std::vector<sfx_asset_t>* out, std::string* error) {
  out->clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts blank and skipped lines as well, so that an error gives the line's position in the
    // file.
    ++number;
    if (size_t c = line.find("//"); c != std::string::npos) line.erase(c);
    std::istringstream words(line);
    std::string kind, who, name, flag;
    // The second word is read just to reach the name. Missing words leave their strings empty,
    // which is how a nameless line is noticed.
    words >> kind >> who >> name >> flag;
    if (kind != "sound") continue;
    if (name.empty()) {
      *error = "line " + std::to_string(number) + ": sound line without a name";
      return false;
    }
    out->push_back({name, flag == "loop"});
  }
  return true;
}

// The name must match a recipe exactly, extension included; without a match out is left as it was.
bool Sfx_Synthesise(const std::string& name, bool loop, std::vector<int16_t>* out) {
  const recipe_t* r = nullptr;
  for (const recipe_t& c : RECIPES)
    if (name == c.name) r = &c;
  if (!r) return false;
  const int n = static_cast<int>(r->seconds * SFX_RATE);
  // A loop is rendered an eighth longer than it lasts: a one-second effect has 11025 frames and
  // 1378 extra ones for the seam.
  const int fade = loop ? n / 8 : 0;
  std::vector<double> buf(static_cast<size_t>(n + fade), 0.0);
  // The layer index shifts the seed below, so that two noise layers of one effect, as in
  // player/splash.wav, do not repeat the same sequence.
  const uint32_t seed = Hash(name);
  for (int i = 0; i < 4; ++i)
    if (r->layers[i].amp > 0) RenderLayer(r->layers[i], seed + static_cast<uint32_t>(i) * 7919u, loop, buf);
  // A loop's seam: its opening blends into what follows its end, so that
  // the last frame runs on into the first as it would into the next.
  for (int i = 0; i < fade; ++i) {
    // At frame 0 the weight is 0, so the loop opens with frame n, the direct continuation of frame
    // n - 1. The original opening then takes over step by step.
    const double w = static_cast<double>(i) / fade;
    buf[static_cast<size_t>(i)] = buf[static_cast<size_t>(i)] * w + buf[static_cast<size_t>(n + i)] * (1 - w);
  }
  buf.resize(static_cast<size_t>(n));
  if (!loop) {
    // The last 55 frames ramp down, and the final one is multiplied by 0. A loop is left out
    // because the ramp would cut a gap into its seam.
    const int f = std::min(n, static_cast<int>(END_FADE * SFX_RATE));
    for (int i = 0; i < f; ++i) buf[static_cast<size_t>(n - 1 - i)] *= static_cast<double>(i) / f;
  }
  // Measured after the seam and the end fade, so the level is set by the samples that are really
  // written.
  double peak = 0;
  for (double v : buf) peak = std::max(peak, std::fabs(v));
  out->resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // misc/null.wav has no layers, so its peak is 0; the test avoids dividing 0 by 0 and yields
    // silence.
    const double v = peak > 0 ? buf[static_cast<size_t>(i)] * PEAK / peak : 0;
    (*out)[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v));
  }
  return true;
}

bool Sfx_Build(const sfx_asset_t& asset, std::vector<uint8_t>* wav, std::string* error) {
  std::vector<int16_t> samples;
  if (!Sfx_Synthesise(asset.name, asset.loop, &samples)) {
    *error = "no recipe for sound " + asset.name;
    return false;
  }
  sfx_wav_spec_t spec;
  // The blended opening is part of the loop, so playback returns to frame 0; -1 makes the writer
  // omit the cue chunk.
  spec.loopstart = asset.loop ? 0 : -1;
  *wav = Sfx_WriteWav(samples, spec);
  return true;
}
