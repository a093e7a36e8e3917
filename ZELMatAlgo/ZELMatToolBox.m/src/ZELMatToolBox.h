// ZELMatToolBox.h: the whole public surface of the toolbox in one include.
//
// A module that would rather not know which class lives in which header
// includes this one; the per-class headers stay available for modules that
// want to keep their dependencies narrow (README.md has the table).
//
//   #include "ZELMatToolBox.h"
//
//   void applyMaterials() {
//     static ZELMatCodePoint here(__FILE__, __LINE__, __func__);
//     ZELMatFrame frame(here);
//     mat_apply::info << "applying" << std::endl;
//   }
//
// The host platform interfaces come with it through the headers that use
// them (ZELPLMNavigation.h, ZELBaseUnknown.h, ...), from whichever host
// platform the toolbox was built against.
#pragma once

// Core types
#include "ZELMatError.h"
#include "ZELMatErrorMonad.h"
#include "ZELMatId.h"
#include "ZELMatSharedRef.h"
#include "ZELMatSumType.h"
#include "ZELMatUnit.h"
#include "TimerDuration.h"
#include "WallTimePoint.h"

// Trace logging: the 36 streams and the nine IndentScopeGuard classes
#include "ZELMatTrace.h"

// Topics and contracts
#include "ZELMatAutoCleaningOneToManyDependency.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopic.h"
#include "ZELMatTopicContractTerms.h"

// Frame instrumentation
#include "ZELMatCodePoint.h"
#include "ZELMatCodePointDescriptor.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameAccurateTopic.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatFrameImmediateTopic.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameMessageValidator.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatTaskLink.h"
#include "ZELMatThreadNumber.h"

// Performance statistics and reports
#include "ZELMatFramePerformanceAggregator.h"
#include "ZELMatFramePerformanceStatistic.h"
#include "ZELMatPerformancePhaseDescriptor.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTraceEventWriter.h"

// Host references and PLM paths
#include "ZELMatCBURef.h"
#include "ZELMatCBUWrapper.h"
#include "ZELMatDereferenceIterable.h"
#include "ZELMatPathManager.h"
#include "ZELMatUnifiedPath.h"
#include "ZELMatZELListWrapper.h"

// Diagnostics
#include "FLPMDump.h"
#include "ZELMatCrashReport.h"
#include "ZELMatImplAddress.h"
