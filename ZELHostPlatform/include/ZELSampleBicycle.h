// ZELSampleBicycle: a small sample product of the stand-in, for the demo and
// the tests that follow the demo's scenario.
//
//   Bike > Drivetrain.1 > Gearbox.1 > Shaft.1, the shaft's design
//   representation ShaftRep.1 holding PartBody > Pad.1 with one face Face.1,
//   opened as a root occurrence.
//
//   ZELSampleBicycle bike;
//   ZELPathElement* picked = bike.b.PathTo(bike.shaftRepOcc, {bike.pad, bike.face});
//
// The builder `b` holds every object; they are valid while the sample lives.
#pragma once

#include "ZELProductBuilder.h"

struct ZELSampleBicycle {
  ZELSampleBicycle() {
    bike = b.Reference("Bike");
    auto drivetrain = b.Part(bike, "Drivetrain");
    auto gearbox = b.Part(drivetrain.reference, "Gearbox");
    auto shaft = b.Part(gearbox.reference, "Shaft");
    auto shaftRep = b.Rep(shaft.reference, "ShaftRep");
    b.SetAttribute(shaftRep.reference, "V_discipline", "Design");
    ZELISpecObject* body = b.Feature(shaftRep.reference, "PartBody");
    pad = b.Feature(shaftRep.reference, "Pad.1", body);
    face = b.Face(pad, "Face.1");
    drivetrain1 = drivetrain.instance;
    gearbox1 = gearbox.instance;
    shaft1 = shaft.instance;
    shaftRef = shaft.reference;
    shaftRep1 = shaftRep.instance;
    root = b.Open(bike);
    gearboxOcc = b.Occurrence(root, {drivetrain1, gearbox1});
    shaftOcc = b.Occurrence(gearboxOcc, {shaft1});
    shaftRepOcc = b.RepOccurrence(shaftOcc, shaftRep1);
  }

  ZELProductBuilder b;
  ZELIPLMNavReference* bike;
  ZELIPLMNavReference* shaftRef;
  ZELIPLMNavInstance* drivetrain1;
  ZELIPLMNavInstance* gearbox1;
  ZELIPLMNavInstance* shaft1;
  ZELIPLMNavRepInstance* shaftRep1;
  ZELISpecObject* pad;
  ZELIBRepAccess* face;
  ZELIPLMNavOccurrence* root;
  ZELIPLMNavOccurrence* gearboxOcc;
  ZELIPLMNavOccurrence* shaftOcc;
  ZELIPLMNavRepOccurrence* shaftRepOcc;
};
