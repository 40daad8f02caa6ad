/* A host written in C, as the hosts of the library are: loads libborvane.so with dlopen and
 * calls one entry point, then prints what BorvaneUltimoErro() returned as "erro: <texto>" and
 * "fim" when the call came back. It exits 0 whenever the calls return; a call that never comes
 * back or that stops the process shows as its exit status.
 *
 *   host_c <libborvane.so> imprimir [arquivo]      ImpMDFe(0, arquivo); no argument: null
 *   host_c <libborvane.so> imprimir-longo           ImpMDFe with a 40000-character name
 *   host_c <libborvane.so> manifesto [conexao]      Geramanifesto(0, conexao, 7, 1, 1)
 *   host_c <libborvane.so> duas-linhas <arquivo>    ImpMDFe from two threads at once; prints
 *                                                    "linha N: <texto>" for each and
 *                                                    "principal: <texto>" for this thread
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "entry/borvane.h"

typedef void (*TImpMDFe)(uint64_t, const char16_t*);
typedef void (*TGeramanifesto)(uint64_t, const char*, int32_t, int32_t, int32_t);
typedef const char* (*TUltimoErro)(void);

static TImpMDFe imp;
static TGeramanifesto gera;
static TUltimoErro ultimo;

/* UTF-8 to zero-terminated UTF-16; the caller frees it. */
static char16_t* Utf16(const char* s) {
  const unsigned char* p = (const unsigned char*)s;
  char16_t* r = malloc((strlen(s) * 2 + 1) * sizeof *r);
  size_t n = 0;
  if (!r) exit(3);
  while (*p) {
    uint32_t c = *p++;
    int mais = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (mais) c &= 0x3F >> mais;
    for (; mais > 0 && (*p & 0xC0) == 0x80; --mais) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      r[n++] = (char16_t)(0xD800 + (c >> 10));
      r[n++] = (char16_t)(0xDC00 + (c & 0x3FF));
    } else {
      r[n++] = (char16_t)c;
    }
  }
  r[n] = 0;
  return r;
}

struct Linha {
  const char16_t* arquivo;
  pthread_barrier_t* largada;
  char erro[1024];
};

static void* Imprimir(void* arg) {
  struct Linha* l = arg;
  pthread_barrier_wait(l->largada);
  imp(0, l->arquivo);
  /* The text is this thread's until its next call: copied before the thread ends. */
  snprintf(l->erro, sizeof l->erro, "%s", ultimo());
  return NULL;
}

int main(int argc, char** argv) {
  void* lib;
  const char* modo;
  if (argc < 3) {
    fprintf(stderr, "uso: host_c <libborvane.so> <modo> [argumento]\n");
    return 2;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "host_c: %s\n", dlerror());
    return 2;
  }
  imp = (TImpMDFe)dlsym(lib, "ImpMDFe");
  gera = (TGeramanifesto)dlsym(lib, "Geramanifesto");
  ultimo = (TUltimoErro)dlsym(lib, "BorvaneUltimoErro");
  if (!imp || !gera || !ultimo) {
    fprintf(stderr, "host_c: entrada ausente\n");
    return 2;
  }
  modo = argv[2];
  if (strcmp(modo, "imprimir") == 0) {
    char16_t* nome = argc > 3 ? Utf16(argv[3]) : NULL;
    imp(0, nome);
    printf("erro: %s\n", ultimo());
    free(nome);
  } else if (strcmp(modo, "imprimir-longo") == 0) {
    enum { N = 40000 };
    char16_t* nome = malloc((N + 1) * sizeof *nome);
    size_t i;
    if (!nome) return 3;
    for (i = 0; i < N; ++i) nome[i] = u'a';
    nome[N] = 0;
    imp(0, nome);
    printf("erro: %s\n", ultimo());
    free(nome);
  } else if (strcmp(modo, "manifesto") == 0) {
    gera(0, argc > 3 ? argv[3] : NULL, 7, 1, 1);
    printf("erro: %s\n", ultimo());
  } else if (strcmp(modo, "duas-linhas") == 0 && argc > 3) {
    pthread_barrier_t largada;
    struct Linha linhas[2];
    pthread_t t[2];
    char16_t* nome = Utf16(argv[3]);
    int i;
    pthread_barrier_init(&largada, NULL, 2);
    for (i = 0; i < 2; ++i) {
      linhas[i].arquivo = nome;
      linhas[i].largada = &largada;
      linhas[i].erro[0] = 0;
      pthread_create(&t[i], NULL, Imprimir, &linhas[i]);
    }
    for (i = 0; i < 2; ++i) pthread_join(t[i], NULL);
    for (i = 0; i < 2; ++i) printf("linha %d: %s\n", i + 1, linhas[i].erro);
    printf("principal: %s\n", ultimo());
    pthread_barrier_destroy(&largada);
    free(nome);
  } else {
    fprintf(stderr, "host_c: modo desconhecido: %s\n", modo);
    return 2;
  }
  printf("fim\n");
  fflush(stdout);
  return 0;
}
