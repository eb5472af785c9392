// The standard features and the camera model, as the layer's files include
// them. Both live below the layer and the simulated cameras (model/): the
// layer checks every library's calls against the feature table, and follows
// each camera it opened with a CameraModel to know which events its
// commands raised, so that an event the library then never delivers is seen.
#ifndef TYNC_SIM_LAYER_STANDARD_FEATURES_H
#define TYNC_SIM_LAYER_STANDARD_FEATURES_H

#include "model/camera_model.h"
#include "model/features.h"

#endif
