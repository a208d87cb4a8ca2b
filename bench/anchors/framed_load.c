/* A framed-TCP load generator: CONNECTIONS connections to 127.0.0.1:PORT, each sending
 * the request frame and waiting for the whole reply frame, in a loop, for SECONDS.
 * Prints "requests/s p50_us p99_us". With CONNECTIONS 1 and SECONDS 0 it makes one
 * exchange and prints its wall time in milliseconds (the big-frame case).
 * Usage: framed_load PORT CONNECTIONS SECONDS REQUEST_FILE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int port;
static double seconds;
static char* frame;
static size_t frameSize;
// Set once by main after every worker has connected, or after one has failed; each worker spins on
// it with sched_yield before its first exchange.
static volatile int go;
// Raised atomically by each worker once its connection is open; main waits until it equals
// CONNECTIONS.
static int ready;
// Set by main when SECONDS have passed; each worker finishes its current exchange and then leaves
// its loop.
static volatile int stop;

// Results of one worker thread, zeroed by calloc: latencies in seconds, an array that grows by
// doubling, and failed set when the connect or an exchange fails.
typedef struct {
  long count;
  double* latencies;
  long capacity;
  int failed;
} TWorker;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Connect(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {.sin_family = AF_INET,
                                .sin_port = htons((unsigned short)port),
                                .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/* Sends the frame and reads until ETX; 0 on success. */
static int Exchange(int fd, char* block, size_t blockSize) {
  size_t sent = 0;
  // write may send fewer bytes than asked, so this loops until the whole frame is out; a return of
  // 0 or less counts as failure.
  while (sent < frameSize) {
    ssize_t n = write(fd, frame + sent, frameSize - sent);
    if (n <= 0) return -1;
    sent += (size_t)n;
  }
  // The reply counts as complete at the first read whose bytes contain ETX (byte 3); earlier
  // blocks are overwritten, because only the end marker is looked for.
  for (;;) {
    ssize_t got = read(fd, block, blockSize);
    if (got <= 0) return -1;
    if (memchr(block, 3, (size_t)got)) return 0;
  }
}

static void* Run(void* arg) {
  TWorker* worker = arg;
  // A 1 MiB read buffer for each worker, reused for every exchange.
  char* block = malloc(1 << 20);
  int fd = Connect();
  if (fd < 0) {
    worker->failed = 1;
    return NULL;
  }
  // Every connection is open before the clock starts, so slow thread start-up does
  // not count as time in which requests were answered.
  __atomic_add_fetch(&ready, 1, __ATOMIC_SEQ_CST);
  while (!go) sched_yield();
  while (!stop) {
    double start = Now();
    if (Exchange(fd, block, 1 << 20) != 0) {
      worker->failed = 1;
      break;
    }
    // Capacity starts at 4096 and then doubles (4096, 8192, 16384...), so appending a latency
    // costs amortized constant time.
    if (worker->count == worker->capacity) {
      worker->capacity = worker->capacity ? worker->capacity * 2 : 4096;
      worker->latencies = realloc(worker->latencies, (size_t)worker->capacity * sizeof(double));
    }
    worker->latencies[worker->count++] = Now() - start;
  }
  close(fd);
  free(block);
  return NULL;
}

static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  port = atoi(argv[1]);
  int connections = atoi(argv[2]);
  seconds = atof(argv[3]);
  FILE* f = fopen(argv[4], "rb");
  if (!f) return 2;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  // The frame is STX, the file's bytes, then ETX: a 700-byte request file gives a 702-byte frame.
  frame = malloc((size_t)size + 2);
  frame[0] = 2;
  if (fread(frame + 1, 1, (size_t)size, f) != (size_t)size) return 2;
  frame[size + 1] = 3;
  frameSize = (size_t)size + 2;
  fclose(f);

  // A SECONDS of 0 or less makes one timed exchange on the main thread, with no worker threads.
  if (seconds <= 0) {
    char* block = malloc(1 << 20);
    int fd = Connect();
    if (fd < 0) return 1;
    double start = Now();
    if (Exchange(fd, block, 1 << 20) != 0) return 1;
    printf("%.1f\n", (Now() - start) * 1000.0);
    return 0;
  }

  TWorker* workers = calloc((size_t)connections, sizeof(TWorker));
  pthread_t* threads = calloc((size_t)connections, sizeof(pthread_t));
  for (int i = 0; i < connections; ++i) pthread_create(&threads[i], NULL, Run, &workers[i]);
  // Waits for every connection, but stops waiting as soon as any worker reports a failed connect,
  // since that worker never raises ready.
  while (__atomic_load_n(&ready, __ATOMIC_SEQ_CST) < connections) {
    int failedEarly = 0;
    for (int i = 0; i < connections; ++i) failedEarly += workers[i].failed;
    if (failedEarly) break;
    sched_yield();
  }
  // The clock starts just before go is set, so thread start-up and connecting are not counted.
  const double began = Now();
  go = 1;
  // SECONDS is split into whole seconds and nanoseconds: 2.5 becomes 2 s and 500000000 ns.
  struct timespec pause = {.tv_sec = (time_t)seconds,
                           .tv_nsec = (long)((seconds - (time_t)seconds) * 1e9)};
  nanosleep(&pause, NULL);
  stop = 1;
  const double elapsed = Now() - began;
  long total = 0;
  int failed = 0;
  for (int i = 0; i < connections; ++i) {
    pthread_join(threads[i], NULL);
    total += workers[i].count;
    failed |= workers[i].failed;
  }
  // At least one slot is allocated, so that malloc gets a nonzero size when no exchange completed.
  double* all = malloc((size_t)(total ? total : 1) * sizeof(double));
  long at = 0;
  for (int i = 0; i < connections; ++i) {
    memcpy(all + at, workers[i].latencies, (size_t)workers[i].count * sizeof(double));
    at += workers[i].count;
  }
  qsort(all, (size_t)total, sizeof(double), Compare);
  // Indices into the sorted latencies: with 200 exchanges, p50 is element 100 and p99 is element
  // 198; multiplying by 1e6 turns seconds into microseconds.
  double p50 = total ? all[total / 2] * 1e6 : 0, p99 = total ? all[total * 99 / 100] * 1e6 : 0;
  printf("%.0f %.0f %.0f%s\n", (double)total / elapsed, p50, p99,
         failed ? " (some connections failed)" : "");
  return 0;
}
