#include "zvk/render_app_seams.h"

