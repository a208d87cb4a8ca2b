/* The anchor for framed TCP: a bare thread-per-connection server that answers every
 * frame (STX ... ETX) with one fixed reply frame. No parsing, no log: what a server of
 * this design costs at the least. Usage: raw_framed_server PORT_FILE REPLY_FILE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* reply holds the whole reply frame: the file's bytes between a leading STX byte (2) and a
   trailing ETX byte (3). main fills it before any thread starts, and the threads only read it. */
static char* reply;
static size_t replySize;

/* The reads are not split into frames. Each ETX byte (3) found in a read sends the whole reply
   once, so a read holding three ETX bytes gets three replies. Short writes are looped until the
   reply is out. The connection ends on EOF, a read error or a failed write. */
static void* Serve(void* arg) {
  int fd = (int)(long)arg;
  char block[16384];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (block[i] != 3) continue;
      size_t sent = 0;
      while (sent < replySize) {
        ssize_t n = write(fd, reply + sent, replySize - sent);
        if (n <= 0) goto done;
        sent += (size_t)n;
      }
    }
  }
done:
  close(fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* f = fopen(argv[2], "rb");
  if (!f) return 2;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* The + 2 makes room for the STX before the file's bytes and the ETX after them. */
  reply = malloc((size_t)size + 2);
  reply[0] = 2;
  if (fread(reply + 1, 1, (size_t)size, f) != (size_t)size) return 2;
  reply[size + 1] = 3;
  replySize = (size_t)size + 2;
  fclose(f);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  /* The port is left 0 so the system picks a free one. getsockname reads it back, and it is
     written to PORT_FILE. Only loopback connections are accepted. */
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 1024) != 0)
    return 1;
  socklen_t length = sizeof address;
  getsockname(listener, (struct sockaddr*)&address, &length);
  FILE* portFile = fopen(argv[1], "w");
  fprintf(portFile, "%d\n", ntohs(address.sin_port));
  fclose(portFile);
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    /* TCP_NODELAY sends each small reply at once instead of holding it back for more bytes. */
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    /* The thread is detached, so its resources go when Serve returns. The small stack keeps many
       connection threads cheap; each uses a 16 KiB read block. */
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    /* The descriptor travels in the pointer value itself. When no thread can be made, the
       connection is closed and accepting goes on. */
    if (pthread_create(&thread, &attributes, Serve, (void*)(long)fd) != 0) close(fd);
    pthread_attr_destroy(&attributes);
  }
}
