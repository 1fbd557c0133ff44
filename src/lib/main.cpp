/*
 * Names the calling thread "main", then hands over to run, which never returns.
 */
#include <pthread.h>

#include "lib/run.h"

int main() {
    pthread_setname_np(pthread_self(), "main");
    parlova::run();
}
