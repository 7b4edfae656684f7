#include "Threadleton.h"

Threadleton::~Threadleton() = default;
