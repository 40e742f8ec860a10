/*
 * The bench's sound devices: an ALSA external I/O plugin ("hfbench") whose
 * capture side plays a source the bench chooses and whose playback side
 * consumes and records, both paced at the rate by the monotonic clock, as
 * real sound hardware is paced by its crystal.
 *
 * Configuration (the bench writes it into ROOT/etc/asound.conf):
 *   pcm.benchin  { type hfbench root "ROOT" }   capture
 *   pcm.benchout { type hfbench root "ROOT" }   playback
 * Capture source: ROOT/var/bench/audio-source, one line, looked at again
 * every half second: "silence", "tone HZ [LEVEL 0..1]", "click" (48 frames
 * at full level at the start of every second of the stream) or
 * "wav PATH" (16-bit PCM, looped). The stream's start time goes to
 * ROOT/var/log/capture.start (monotonic nanoseconds).
 * Playback record: ROOT/var/log/playback.raw (16-bit stereo as received)
 * and ROOT/var/log/playback.times, a line per write:
 *   "ARRIVAL_NS FIRST_FRAME FRAMES QUEUED_FRAMES"
 * where FIRST_FRAME counts frames in playback.raw and QUEUED_FRAMES is what
 * the device still had to play when the write arrived.
 * It offers no asynchronous notification, as plugins don't.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Simulates a sound card by comparing two frame counts: those the clock says have passed since the
   start, and those the application has moved since prepare. The entry function at the end builds
   one bench_pcm, gives ALSA its timer as the descriptor to poll and limits the formats. Prepare
   zeroes the moved count, start stamps the time, and from then on the pointer, transfer and poll
   callbacks derive position, queue and readiness from the two counts. The timer only wakes
   waiters; a late or lost tick does not shift the position. Playback data is appended to the logs,
   and capture data is computed from the frame number. */
#define BENCH_RATE 48000

/* Silence comes first and so is 0, which a zeroed bench_pcm starts with. */
enum source_kind { SRC_SILENCE, SRC_TONE, SRC_CLICK, SRC_WAV };

/* One per opened device: allocated by the entry function, reached by the callbacks through
   io->private_data and freed in bench_close. The ALSA handle lives in the embedded io, so the
   struct must last as long as the pcm. */
struct bench_pcm {
  snd_pcm_ioplug_t io;
  char root[512];
  int timer;
  /* Means something only while running is set; elapsed_frames checks that first. */
  uint64_t start_ns;
  int running;
  /* frames moved by the application since prepare */
  uint64_t moved;
  /* capture source */
  enum source_kind kind;
  /* Hertz, and a fraction of full scale. */
  double freq, level;
  int16_t* wav;
  size_t wav_frames;
  unsigned wav_channels;
  /* 0 until a source has been read, which forces the first read. */
  time_t source_mtime;
  uint64_t next_source_check;
  /* playback record */
  FILE* raw;
  FILE* times;
  /* Frame number in playback.raw of the next write. Unlike moved, it carries on over prepare and
     over reopening the device. */
  uint64_t recorded;
};

/* The monotonic clock does not jump when the wall clock is set, so neither does the stream
   position. */
static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static uint64_t elapsed_frames(struct bench_pcm* b) {
  if (!b->running) return 0;
  /* Rounds down to whole frames: 20 ms is 20000000 * 48000 / 1000000000 = 960 frames. */
  return (now_ns() - b->start_ns) * BENCH_RATE / 1000000000ull;
}

static void path_of(struct bench_pcm* b, const char* rel, char* out, size_t size) {
  snprintf(out, size, "%s/%s", b->root, rel);
}

/* Walks the chunks until a 16-bit "data" chunk that follows a "fmt " chunk. In any other case
   b->wav stays NULL, which check_source takes as silence. The caller must have released the
   previous buffer. */
static void load_wav(struct bench_pcm* b, const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return;
  unsigned char h[12];
  if (fread(h, 1, 12, f) != 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) {
    fclose(f);
    return;
  }
  unsigned channels = 0, bits = 0;
  unsigned char c[8];
  while (fread(c, 1, 8, f) == 8) {
    uint32_t len = c[4] | (c[5] << 8) | (c[6] << 16) | ((uint32_t)c[7] << 24);
    if (memcmp(c, "fmt ", 4) == 0 && len >= 16) {
      unsigned char fmt[16];
      if (fread(fmt, 1, 16, f) != 16) break;
      /* Channels are at byte 2 and bits per sample at byte 14, both little-endian. The file's own
         rate is not read: its frames go out one for one at BENCH_RATE. */
      channels = fmt[2] | (fmt[3] << 8);
      bits = fmt[14] | (fmt[15] << 8);
      if (len > 16) fseek(f, (long)(len - 16), SEEK_CUR);
    } else if (memcmp(c, "data", 4) == 0 && channels && bits == 16) {
      b->wav = malloc(len ? len : 1);
      if (b->wav && fread(b->wav, 1, len, f) == len) {
        b->wav_channels = channels;
        /* 192000 bytes of stereo make 48000 frames, one second; an incomplete last frame is
           dropped by the division. */
        b->wav_frames = len / (2 * channels);
      } else {
        /* A file shorter than its header says is dropped whole. */
        free(b->wav);
        b->wav = NULL;
      }
      break;
    } else {
      /* RIFF chunks are padded to an even length, so a chunk of 5 bytes takes 6. */
      fseek(f, (long)(len + (len & 1)), SEEK_CUR);
    }
  }
  fclose(f);
}

/* Reads the source file when it changed. */
static void check_source(struct bench_pcm* b) {
  char path[600];
  path_of(b, "var/bench/audio-source", path, sizeof path);
  struct stat st;
  if (stat(path, &st) != 0) {
    b->kind = SRC_SILENCE;
    return;
  }
  /* The text is parsed only when the modification time differs, so the half-second check usually
     costs one stat. */
  if (st.st_mtime == b->source_mtime && b->source_mtime != 0) return;
  b->source_mtime = st.st_mtime;
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[600] = {0};
  if (!fgets(line, sizeof line, f)) line[0] = 0;
  fclose(f);
  line[strcspn(line, "\r\n")] = 0;
  /* Back to silence before parsing, so an unknown line or an unreadable wav leaves no trace of the
     old source. bench_transfer calls this before its sample loop, so no sample is being read from
     the buffer freed here. */
  free(b->wav);
  b->wav = NULL;
  b->wav_frames = 0;
  b->kind = SRC_SILENCE;
  b->level = 0.5;
  if (strncmp(line, "tone", 4) == 0) {
    b->kind = SRC_TONE;
    b->freq = 1000;
    /* sscanf leaves missing values alone: "tone 440" plays 440 Hz at level 0.5, and "tone" alone
       plays 1000 Hz. */
    sscanf(line + 4, "%lf %lf", &b->freq, &b->level);
  } else if (strncmp(line, "click", 5) == 0) {
    b->kind = SRC_CLICK;
  } else if (strncmp(line, "wav ", 4) == 0) {
    load_wav(b, line + 4);
    if (b->wav) b->kind = SRC_WAV;
  }
}

static int16_t source_sample(struct bench_pcm* b, uint64_t frame, unsigned channel) {
  switch (b->kind) {
    case SRC_TONE:
      /* Taking the frame within its second keeps the sine's argument small. A whole number of
         hertz fits whole cycles into a second, so the wrap is seamless. At 1000 Hz a cycle is 48
         frames, and frame 12 is the peak. */
      return (int16_t)lrint(b->level * 32767.0 * sin(2 * M_PI * b->freq * (double)(frame % BENCH_RATE) / BENCH_RATE));
    case SRC_CLICK:
      return frame % BENCH_RATE < 48 ? 30000 : 0;
    case SRC_WAV: {
      uint64_t i = frame % b->wav_frames;
      /* Channels the file lacks repeat its last one, so a mono file feeds both sides of a stereo
         stream. */
      unsigned ch = channel < b->wav_channels ? channel : b->wav_channels - 1;
      return b->wav[i * b->wav_channels + ch];
    }
    default:
      return 0;
  }
}

/* Ticks once per period, or stops: a zeroed it_value disarms a timerfd. A period of 960 frames
   gives 20 ms. */
static void arm(struct bench_pcm* b, int on) {
  struct itimerspec its;
  memset(&its, 0, sizeof its);
  if (on) {
    uint64_t ns = (uint64_t)b->io.period_size * 1000000000ull / BENCH_RATE;
    /* Zero would disarm the timer, so 1 ms stands in for it. */
    if (ns == 0) ns = 1000000;
    its.it_interval.tv_sec = (time_t)(ns / 1000000000ull);
    its.it_interval.tv_nsec = (long)(ns % 1000000000ull);
    its.it_value = its.it_interval;
  }
  timerfd_settime(b->timer, 0, &its, NULL);
}

static int bench_start(snd_pcm_ioplug_t* io) {
  struct bench_pcm* b = io->private_data;
  b->start_ns = now_ns();
  b->running = 1;
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    char path[600];
    path_of(b, "var/log/capture.start", path, sizeof path);
    FILE* f = fopen(path, "w");
    if (f) {
      fprintf(f, "%llu\n", (unsigned long long)b->start_ns);
      fclose(f);
    }
  }
  arm(b, 1);
  return 0;
}

/* With running cleared, elapsed_frames gives 0; moved keeps its value until the next prepare. */
static int bench_stop(snd_pcm_ioplug_t* io) {
  struct bench_pcm* b = io->private_data;
  b->running = 0;
  arm(b, 0);
  return 0;
}

static int bench_prepare(snd_pcm_ioplug_t* io) {
  struct bench_pcm* b = io->private_data;
  b->running = 0;
  b->moved = 0;
  /* Ticks also while prepared, so that a waiter sees room for its first
     writes before the stream starts. */
  arm(b, 1);
  return 0;
}

/* Gives the device's position within the ring buffer, or -EPIPE for an xrun. Playback that has
   passed what was written is an underrun, except while draining, where the position stops at the
   last frame written. With a buffer of 4800 frames, 10000 played and 12000 moved gives position
   400. */
static snd_pcm_sframes_t bench_pointer(snd_pcm_ioplug_t* io) {
  struct bench_pcm* b = io->private_data;
  uint64_t played = elapsed_frames(b);
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    if (played > b->moved) {
      if (io->state != SND_PCM_STATE_DRAINING && b->running) return -EPIPE;
      played = b->moved;
    }
  } else if (played > b->moved + io->buffer_size) {
    return -EPIPE;
  }
  return (snd_pcm_sframes_t)(played % io->buffer_size);
}

static snd_pcm_sframes_t bench_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  struct bench_pcm* b = io->private_data;
  /* first and step are in bits: for 16-bit stereo the step is 32, so offset 100 is 400 bytes in. */
  int16_t* base = (int16_t*)((char*)areas->addr + (areas->first + areas->step * offset) / 8);
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    uint64_t played = elapsed_frames(b);
    /* Taken before moved grows, so it is what was still queued when this write came: 9600 moved
       and 8640 played leave 960. */
    uint64_t queued = b->moved > played ? b->moved - played : 0;
    if (b->raw) {
      fwrite(base, (size_t)io->channels * 2, size, b->raw);
      /* Flushed on each write, so a reader of the logs sees it while the stream runs. */
      fflush(b->raw);
    }
    if (b->times) {
      fprintf(b->times, "%llu %llu %lu %llu\n", (unsigned long long)now_ns(), (unsigned long long)b->recorded,
              (unsigned long)size, (unsigned long long)queued);
      fflush(b->times);
    }
    b->recorded += size;
  } else {
    if (now_ns() >= b->next_source_check) {
      check_source(b);
      b->next_source_check = now_ns() + 500000000ull;
    }
    for (snd_pcm_uframes_t i = 0; i < size; i++)
      for (unsigned ch = 0; ch < io->channels; ch++)
        base[i * io->channels + ch] = source_sample(b, b->moved + i, ch);
  }
  b->moved += size;
  return (snd_pcm_sframes_t)size;
}

/* ALSA polls the timer for POLLIN in both directions; this turns a tick into what the stream is
   really ready for. Zero sends the waiter back to sleep until the next tick. */
static int bench_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  struct bench_pcm* b = io->private_data;
  uint64_t ticks;
  (void)nfds;
  if (pfd[0].revents & POLLIN) {
    /* Reading clears the expiry; otherwise poll would return at once again and again. The
       descriptor is non-blocking, so an early read does not hang. */
    ssize_t n = read(b->timer, &ticks, sizeof ticks);
    (void)n;
  }
  uint64_t played = elapsed_frames(b);
  *revents = 0;
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    uint64_t queued = b->moved > played ? b->moved - played : 0;
    /* POLLERR wakes the writer so that it meets the underrun. Otherwise a full period must be
       free: a buffer of 4800 with 3840 queued just gives 960. */
    if (played > b->moved && b->running) *revents = POLLOUT | POLLERR;
    else if (io->buffer_size - queued >= io->period_size) *revents = POLLOUT;
  } else if (b->running) {
    uint64_t ready = played > b->moved ? played - b->moved : 0;
    if (ready >= io->period_size) *revents = POLLIN;
  }
  return 0;
}

static int bench_close(snd_pcm_ioplug_t* io) {
  struct bench_pcm* b = io->private_data;
  close(b->timer);
  if (b->raw) fclose(b->raw);
  if (b->times) fclose(b->times);
  free(b->wav);
  free(b);
  return 0;
}

/* ALSA keeps a pointer to this table, so it must be static. */
static const snd_pcm_ioplug_callback_t bench_callback = {
    .start = bench_start,
    .stop = bench_stop,
    .pointer = bench_pointer,
    .transfer = bench_transfer,
    .close = bench_close,
    .prepare = bench_prepare,
    .poll_revents = bench_poll_revents,
};

/* The entry point ALSA calls to open the device; the macro supplies pcmp, name, root, conf, stream
   and mode. Its root is a configuration tree, not the station's folder, which comes from the
   "root" field in conf. */
SND_PCM_PLUGIN_DEFINE_FUNC(hfbench) {
  (void)root;
  const char* dir = NULL;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    if (strcmp(id, "root") == 0) {
      if (snd_config_get_string(n, &dir) < 0) return -EINVAL;
      continue;
    }
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (!dir) {
    SNDERR("hfbench needs the station root");
    return -EINVAL;
  }
  struct bench_pcm* b = calloc(1, sizeof *b);
  if (!b) return -ENOMEM;
  snprintf(b->root, sizeof b->root, "%s", dir);
  b->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (b->timer < 0) {
    free(b);
    return -errno;
  }
  if (stream == SND_PCM_STREAM_PLAYBACK) {
    char path[600];
    path_of(b, "var/log/playback.raw", path, sizeof path);
    b->raw = fopen(path, "ab");
    if (b->raw) {
      /* Seeking first makes ftell give the size of an appended file. A frame of 16-bit stereo is 4
         bytes, so 192000 bytes give 48000. */
      fseek(b->raw, 0, SEEK_END);
      b->recorded = (uint64_t)ftell(b->raw) / 4;
    }
    path_of(b, "var/log/playback.times", path, sizeof path);
    b->times = fopen(path, "a");
  } else {
    check_source(b);
  }
  b->io.version = SND_PCM_IOPLUG_VERSION;
  b->io.name = "hfamp bench real-time sound";
  b->io.callback = &bench_callback;
  b->io.private_data = b;
  b->io.poll_fd = b->timer;
  b->io.poll_events = POLLIN;
  b->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&b->io, name, stream, mode);
  if (err < 0) {
    /* ALSA does not own the device yet, so it is released by hand here. After a successful create,
       snd_pcm_ioplug_delete ends in bench_close itself. */
    bench_close(&b->io);
    return err;
  }
  /* The transfer code assumes interleaved 16-bit samples and the clock code one fixed rate, so
     these limits must stay in step with them. */
  static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int format_list[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&b->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&b->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&b->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&b->io, SND_PCM_IOPLUG_HW_RATE, BENCH_RATE, BENCH_RATE)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&b->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&b->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 1024 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&b->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
    snd_pcm_ioplug_delete(&b->io);
    return err;
  }
  *pcmp = b->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(hfbench);
